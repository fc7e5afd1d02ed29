/*
 * Checks two rules for archive member names: has_dotdot reports a path only when a whole component
 * is "..", and strip_leading_slashes makes names relative but keeps symbolic link targets as they
 * are. Both tests walk a table of cases; the second also changes the global settings and puts them
 * back afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/settings.h"
#include "formats/filetypes.h"
#include "ops/extract/extract.h"

using namespace trov;

TEST(ExtractNames, DotDotComponents) {
    struct Case {
        const char* path;
        bool dotdot;
    } cases[] = {
        {"..", true},          {"../x", true},      {"a/..", true},     {"a/../b", true},
        {"a//../b", true},     {"/..", true},       {"a/..b", false},   {"..c", false},
        {"a/b..", false},      {"...", false},      {"a/.../b", false}, {".", false},
        {"a/./b", false},      {"", false},         {"b../c", false},   {"a/..//", true},
    };
    for (const Case& c : cases) EXPECT_EQ(has_dotdot(c.path), c.dotdot) << c.path;
}

TEST(ExtractNames, LeadingSlashesLeaveSymlinkTargets) {
    Settings saved = settings();
    mutable_settings().diagnostics.nowarn = 1;
    struct Case {
        const char* name;
        const char* lname;
        uint32_t filetype;
        uint32_t xftype;
        const char* want_name;
        const char* want_lname;
    } cases[] = {
        {"///etc/x", "/etc/y", F_FILE, XT_LINK, "etc/x", "etc/y"},
        {"/l", "/abs/target", F_SLINK, XT_SLINK, "l", "/abs/target"},
        {"/d/", "", F_DIR, XT_DIR, "d/", ""},
    };
    // Only EXPECT checks are used in this loop: an ASSERT would return early and leave nowarn set
    // for later tests.
    for (const Case& c : cases) {
        char name[MAX_NAME_LEN + 1], lname[MAX_NAME_LEN + 1];
        std::strcpy(name, c.name);
        std::strcpy(lname, c.lname);
        FileInfo info{};
        info.f_name = name;
        info.f_lname = lname;
        info.f_filetype = c.filetype;
        info.f_xftype = c.xftype;
        strip_leading_slashes(info);
        EXPECT_STREQ(info.f_name, c.want_name);
        EXPECT_STREQ(info.f_lname, c.want_lname);
        // The length must follow the stripped name: "///etc/x" shrinks from 8 characters to 5, and
        // "/d/" keeps its trailing slash and counts 2.
        EXPECT_EQ(info.f_namelen, std::strlen(c.want_name));
    }
    mutable_settings() = saved;
}
