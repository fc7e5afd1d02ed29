/*
 * Checks a name-to-time cache that keeps the newest time per name, looks names up in a normalized
 * form and uses memory in proportion to their number. The cache is shared by the whole process, so
 * each test starts with update_cache_init().
 */
#include <gtest/gtest.h>

#include <string>

#include "ops/update/update_cache.h"

using namespace trov;

namespace {

// Names of one tree: long shared prefixes, as the cache meets them.
std::string tree_name(int i) {
    // For example, 8025 gives module20, part 401 % 20 = 1 and file8025.c.
    return "project/src/module" + std::to_string(i / 400) + "/part" + std::to_string(i / 20 % 20) + "/file" +
           std::to_string(i) + ".c";
}

TEST(UpdateCache, KeepsTheNewestTimeOfEveryNameAcrossGrowth) {
    update_cache_init();
    const int n = 50000;
    for (int i = 0; i < n; i++) update_cache_add(tree_name(i), {1000 + i, 0, false});
    // A second, older copy of every tenth name changes nothing; a newer one wins.
    for (int i = 0; i < n; i += 10) update_cache_add(tree_name(i), {10, 0, false});
    // 900000 is above the largest first time, 1000 + 49999 = 50999, so it wins for each of these
    // names.
    for (int i = 5; i < n; i += 10) update_cache_add(tree_name(i), {900000, 0, false});
    for (int i = 0; i < n; i++) {
        UpdateTime t;
        ASSERT_TRUE(update_cache_find(tree_name(i), &t)) << i;
        EXPECT_EQ(t.sec, i % 10 == 5 ? 900000 : 1000 + i) << i;
    }
    UpdateTime t;
    // Neither a near miss nor a bare directory prefix of stored names may be found.
    EXPECT_FALSE(update_cache_find("project/src/module0/part0/file.c", &t));
    EXPECT_FALSE(update_cache_find("project/src", &t));
}

TEST(UpdateCache, MemoryGrowsWithTheMembers) {
    update_cache_init();
    for (int i = 0; i < 20000; i++) update_cache_add(tree_name(i), {1, 0, false});
    int64_t small = update_cache_bytes();
    for (int i = 20000; i < 80000; i++) update_cache_add(tree_name(i), {1, 0, false});
    int64_t big = update_cache_bytes();
    // Four times the members: about four times the bytes, never quadratic.
    EXPECT_GT(big, 2 * small);
    EXPECT_LT(big, 8 * small);
    EXPECT_LT(big / 80000, 200);
}

TEST(UpdateCache, NamesMeetWithAndWithoutSlashesAndDotPrefix) {
    update_cache_init();
    update_cache_add("./dir/", {5, 0, false});
    update_cache_add(".//dir/sub//", {6, 0, false});
    UpdateTime t;
    ASSERT_TRUE(update_cache_find("dir", &t));
    EXPECT_EQ(t.sec, 5);
    ASSERT_TRUE(update_cache_find("dir/sub", &t));
    EXPECT_EQ(t.sec, 6);
    // The root of the tree becomes "." and stays distinct from "/".
    update_cache_add("./", {7, 0, false});
    ASSERT_TRUE(update_cache_find(".", &t));
    EXPECT_EQ(t.sec, 7);
    EXPECT_FALSE(update_cache_find("/", &t));
}

}  // namespace
