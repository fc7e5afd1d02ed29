/*
 * Checks how substitution entries rewrite a member name. The entries are kept outside the helper,
 * so it clears them, adds a row's own, applies them to one FileInfo and clears them again. The
 * other two tests capture standard error around that helper to check the overflow messages, the
 * length limit and the p option.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "select/substitution.h"

using namespace trov;

namespace {

// The name after the entries, or "<none>" when none substituted.
std::string rewrite(const std::vector<const char*>& entries, const std::string& name) {
    clear_substitutions();
    for (const char* e : entries) add_substitution(e);
    std::string buf = name;
    FileInfo info{};
    // f_name starts out in buf, a local, so the result has to leave this function as a string
    // copy.
    info.f_name = buf.data();
    info.f_namelen = static_cast<uint32_t>(buf.size());
    bool made = apply_substitutions(info);
    clear_substitutions();
    if (!made) return "<none>";
    EXPECT_EQ(info.f_namelen, std::strlen(info.f_name)) << name;
    return std::string(info.f_name, info.f_namelen);
}

// Traced for "/ana/A/g" on banana: "ana" at offset 1 becomes A, the scan resumes at "na", which
// does not match, and the name ends as bAna.
TEST(Substitution, Rewrites) {
    struct Case {
        std::vector<const char*> entries;
        const char* name;
        const char* want;
    } cases[] = {
        {{"/usr/opt/"}, "usr/lib/x", "opt/lib/x"},
        {{",a,b,g"}, "banana", "bbnbnb"},
        {{",a,b,"}, "banana", "bbnana"},
        {{",a,b"}, "banana", "bbnana"},  // no options part
        {{"/*.c/&.orig/"}, "x.c", "x.c.orig"},
        {{"/x/\\&/"}, "axb", "a&b"},
        {{"/a/b/", "/c/d/"}, "ac", "bc"},  // the first entry that matches decides
        {{"/q/r/", "/c/d/"}, "ac", "ad"},
        {{"/^b/X/"}, "abc", "aXc"},  // every scan position starts a new subject
        {{"/^b/X/g"}, "bab", "XaX"},
        {{"/b$/X/g"}, "bab", "baX"},  // $ only at the end of the name
        {{"/?/[&]/g"}, "ab", "[a][b]"},
        {{"/a/&&\\/"}, "xay", "xaay"},  // a final backslash gives nothing
        {{"/a//g"}, "banana", "bnn"},
        {{"/ana/A/g"}, "banana", "bAna"},  // the scan goes on after the replacement
        {{"/nothing/x/"}, "banana", "<none>"},
        {{"/banana//"}, "banana", ""},  // an empty name is still a substitution
        {{"|a|b/c|g"}, "aa", "b/cb/c"},   // any delimiter
        {{"/a!n/X/g"}, "banana", "bXXXXX"},
    };
    for (const Case& c : cases) EXPECT_EQ(rewrite(c.entries, c.name), c.want) << c.entries[0] << " on " << c.name;
}

TEST(Substitution, OverflowEmptiesTheName) {
    std::string repl = "/a/" + std::string(600, 'y') + "/g";
    testing::internal::CaptureStderr();
    EXPECT_EQ(rewrite({repl.c_str()}, "aa"), "");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Substitution path overflow.\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("& Substitution"), std::string::npos) << err;

    // The & makes each replacement 601 bytes, 1202 in all, and the message then starts with "& ".
    std::string built = "/a/&" + std::string(600, 'y') + "/g";
    testing::internal::CaptureStderr();
    EXPECT_EQ(rewrite({built.c_str()}, "aa"), "");
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("& Substitution path overflow.\n"), std::string::npos) << err;

    // 1023 bytes still fit.
    std::string fits = "/a/" + std::string(1022, 'y') + "/";
    // 1022 bytes for the a plus the untouched b make 1023; one more y makes 1024 and empties the
    // name.
    EXPECT_EQ(rewrite({fits.c_str()}, "ab"), std::string(1022, 'y') + "b");
    std::string one_more = "/a/" + std::string(1023, 'y') + "/";
    testing::internal::CaptureStderr();
    EXPECT_EQ(rewrite({one_more.c_str()}, "ab"), "");
    testing::internal::GetCapturedStderr();
}

TEST(Substitution, PrintFlagShowsOldAndNew) {
    // One capture spans the three calls: with g the name is still printed once, and the entry
    // without p adds nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(rewrite({"/x/y/p"}, "x"), "y");
    EXPECT_EQ(rewrite({"/x/y/gp"}, "xx"), "yy");
    EXPECT_EQ(rewrite({"/x/y/"}, "x"), "y");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "x >> y\nxx >> yy\n");
}

}  // namespace
