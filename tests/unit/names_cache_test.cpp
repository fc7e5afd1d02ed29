// The user and group name caches, against a database that counts its calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/names.h"

using namespace trov;

namespace {

// Goes up on each callback below, failed lookups included, so a test reads cache misses from its
// growth.
int g_asked = 0;
bool g_has_nobody = false;

// Uid 99 is unknown and uid 7 has a 19-character name; other ids print as "u" plus the number.
bool user_name(uint32_t uid, char* out, std::size_t size) {
    g_asked++;
    if (uid == 99) return false;
    std::snprintf(out, size, uid == 7 ? "a-name-of-twenty-ch" : "u%u", uid);
    return true;
}
bool group_name(uint32_t gid, char* out, std::size_t size) {
    g_asked++;
    std::snprintf(out, size, "g%u", gid);
    return true;
}
// "nobody" exists only while g_has_nobody is set. Otherwise a name needs a leading 'u', so "u42"
// gives 42 and "foo" fails.
bool user_id(const char* name, uint32_t* uid) {
    g_asked++;
    if (std::strcmp(name, "nobody") == 0) {
        if (!g_has_nobody) return false;
        *uid = 4242;
        return true;
    }
    if (name[0] != 'u') return false;
    *uid = static_cast<uint32_t>(std::atoi(name + 1));
    return true;
}
bool group_id(const char* name, uint32_t* gid) {
    g_asked++;
    if (name[0] != 'g') return false;
    *gid = static_cast<uint32_t>(std::atoi(name + 1));
    return true;
}
const NameDatabase counting_db = {user_name, group_name, user_id, group_id};

class NamesCache : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before nobody_uid() below, since NobodyFromTheDatabase leaves the flag set.
        g_has_nobody = false;
        set_name_database(counting_db);
        names_init();
        nobody_uid();  // looked up when first needed; not counted below
        g_asked = 0;
    }
    void TearDown() override {
        // The database choice and the cache outlive a test, so both are put back and no invented
        // names remain.
        set_name_database(system_name_database());
        names_init();
    }
};

TEST_F(NamesCache, SixteenEntriesThenTheOldestGoes) {
    char buf[33];
    for (uint32_t uid = 1; uid <= 16; uid++) ASSERT_TRUE(uid_to_name(buf, sizeof buf, uid));
    EXPECT_EQ(g_asked, 16);
    ASSERT_TRUE(uid_to_name(buf, sizeof buf, 1));
    EXPECT_STREQ(buf, "u1");
    EXPECT_EQ(g_asked, 16);  // still cached
    // The hit on uid 1 just above does not protect it: the entry stored first goes, not the one
    // used least recently.
    ASSERT_TRUE(uid_to_name(buf, sizeof buf, 17));  // evicts uid 1
    EXPECT_EQ(g_asked, 17);
    ASSERT_TRUE(uid_to_name(buf, sizeof buf, 1));
    EXPECT_EQ(g_asked, 18);
    // Groups have a cache of their own.
    ASSERT_TRUE(gid_to_name(buf, sizeof buf, 1));
    EXPECT_STREQ(buf, "g1");
    EXPECT_EQ(g_asked, 19);
}

TEST_F(NamesCache, UnknownIdsGiveAnEmptyNameOnce) {
    // Starts non-empty to show that a failed lookup clears the buffer.
    char buf[33] = "x";
    EXPECT_FALSE(uid_to_name(buf, sizeof buf, 99));
    EXPECT_STREQ(buf, "");
    // The failure is cached too, so the count stays at 1.
    EXPECT_FALSE(uid_to_name(buf, sizeof buf, 99));
    EXPECT_EQ(g_asked, 1);
}

TEST_F(NamesCache, NamesAreCutToTheField) {
    char buf[16];
    ASSERT_TRUE(uid_to_name(buf, sizeof buf, 7));
    EXPECT_STREQ(buf, "a-name-of-twent");  // 15 characters and the NUL
    char wide[33];
    ASSERT_TRUE(uid_to_name(wide, sizeof wide, 7));
    EXPECT_STREQ(wide, "a-name-of-twent");  // the cached entry was cut
}

TEST_F(NamesCache, UnknownNamesAreNegativeEntries) {
    uint32_t id = 0;
    EXPECT_FALSE(name_to_uid("foo", 32, &id));
    // The id is filled in even on failure, with the nobody value.
    EXPECT_EQ(id, 65534u);
    EXPECT_EQ(g_asked, 1);
    EXPECT_FALSE(name_to_uid("foo", 32, &id));
    EXPECT_EQ(g_asked, 1);
    // A negative entry never answers an id lookup.
    char buf[33];
    EXPECT_TRUE(uid_to_name(buf, sizeof buf, 0));
    EXPECT_STREQ(buf, "u0");
    EXPECT_FALSE(name_to_uid("", 32, &id));
    EXPECT_EQ(id, 65534u);
    EXPECT_FALSE(name_to_gid("nogroup-known", 32, &id));
    EXPECT_EQ(id, 65534u);
}

TEST_F(NamesCache, NamesInFieldsNeedNoTerminator) {
    const char field[8] = {'u', '4', '2', 'x', 'y', 'z', 'w', 'v'};
    uint32_t id = 0;
    EXPECT_TRUE(name_to_uid(field, 3, &id));
    EXPECT_EQ(id, 42u);
    EXPECT_TRUE(name_to_uid("u42", 32, &id));
    // The value 42 alone would not prove that the length was respected, because atoi stops at 'x'
    // anyway. The single database call does: both spellings found the same entry, "u42".
    EXPECT_EQ(g_asked, 1);
}

TEST_F(NamesCache, NobodyFromTheDatabase) {
    g_has_nobody = true;
    // Drops the failed nobody lookup made in SetUp.
    names_init();
    EXPECT_EQ(g_asked, 0);  // not before it is needed
    EXPECT_EQ(nobody_uid(), 4242u);
    // The flag affects only user_id, so the group side keeps the fallback.
    EXPECT_EQ(nobody_gid(), 65534u);
    uint32_t id = 0;
    EXPECT_FALSE(name_to_uid("zzz", 32, &id));
    EXPECT_EQ(id, 4242u);
}

}  // namespace
