/*
 * Checks the name hash against fixed values, and the table of selected names that is built from a
 * list file. The fixture writes the list to a temporary file, has list_hash_build read it under
 * the current selection settings, and then asks list_hash_lookup about single names. The table
 * outlives the call that built it and is replaced by the next build. Settings that affect reading
 * must therefore be set before building, while inversion takes effect at lookup.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/messages.h"
#include "base/settings.h"
#include "select/list_hash.h"

using namespace trov;

namespace {

TEST(NameHash, KnownValues) {
    struct Case {
        const char* name;
        size_t len;
        unsigned buckets, expected;
    };
    // The values fit an XOR of the bytes, each shifted left by its index modulo 8, reduced by the
    // bucket count. For "ab" that is 97 ^ (98 << 1) = 165, or 65 with 100 buckets. Eight letters
    // give 9561, hence 561; the ninth is XORed in unshifted and gives 9520, hence 520.
    const Case cases[] = {
        {"", 0, 1000, 0},
        {"a", 1, 1000, 97},
        {"ab", 2, 1000, 165},
        {"ab", 2, 100, 65},
        {"abcdefgh", 8, 1000, 561},
        {"abcdefghi", 9, 1000, 520},  // the shift starts over at index 8
        {"abcdefghi", 9, 1024, 304},
        {"usr/bin/ls", 10, 1000, 961},
        {"dir/file.txt", 12, 1024, 64},
        {"\xff\xff", 2, 1000, 257},  // bytes are unsigned
    };
    for (const Case& c : cases) EXPECT_EQ(name_hash({c.name, c.len}, c.buckets), c.expected) << c.name;
}

class ListHash : public testing::Test {
protected:
    void SetUp() override { saved_ = settings(); }
    void TearDown() override { mutable_settings() = saved_; }
    void build(const std::string& contents, int buckets) {
        FILE* f = tmpfile();
        ASSERT_NE(f, nullptr);
        fwrite(contents.data(), 1, contents.size(), f);
        rewind(f);
        list_hash_build(f, buckets, settings().selection);
        fclose(f);
    }
    Settings saved_;
};

TEST_F(ListHash, LinesAndLookups) {
    // 4095 bytes is the longest name accepted. One byte more is reported and dropped, and reading
    // goes on with the next line.
    std::string longest(4095, 'k');
    std::string too_long(4096, 'x');
    testing::internal::CaptureStderr();
    build("usr/bin/ls\n\ndir/file.txt\n" + too_long + "\nwith space \n" + longest + "\nlast", 1000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(program_name()) + ": " + too_long + ": Name too long (4096 > 4096).\n");
    for (const std::string& name : {std::string("usr/bin/ls"), std::string("dir/file.txt"),
                                    std::string("with space "), longest, std::string("last")})
        EXPECT_TRUE(list_hash_lookup(name.c_str())) << name;
    // Lookup wants the whole name, trailing blank included; the empty line in the list did not
    // become an entry.
    for (const char* name : {"", "usr/bin", "usr/bin/ls/", "with space", "las", too_long.c_str()})
        EXPECT_FALSE(list_hash_lookup(name)) << name;

    mutable_settings().selection.invert_patterns = 1;
    EXPECT_FALSE(list_hash_lookup("usr/bin/ls"));
    EXPECT_TRUE(list_hash_lookup("usr/bin"));
}

TEST_F(ListHash, NulRecordsOneBucketAndRebuild) {
    mutable_settings().selection.read0 = 1;
    // The length of 14 takes in the literal's own final NUL, which ends "last". With a single
    // bucket all hashes agree, so the lookups must compare the names themselves.
    build(std::string("a\0b c\nd\0\0last", 14), 1);  // everything in one chain
    EXPECT_TRUE(list_hash_lookup("a"));
    EXPECT_TRUE(list_hash_lookup("b c\nd"));
    EXPECT_TRUE(list_hash_lookup("last"));
    EXPECT_FALSE(list_hash_lookup("b c"));

    mutable_settings().selection.read0 = 0;
    build("b c\n", 7);
    EXPECT_TRUE(list_hash_lookup("b c"));
    EXPECT_FALSE(list_hash_lookup("a"));  // the earlier table is gone
}

}  // namespace
