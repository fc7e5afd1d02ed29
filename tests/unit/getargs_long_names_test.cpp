// Two-dash arguments read GNU style: whole names or unambiguous
// abbreviations, never a glued value for a shorter entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/getargs.h"

namespace trov {
namespace {

struct Case {
    const char* arg;
    int rc;
    const char* rewritten;  // the argument after parsing, nullptr: unchanged
    int which;              // index of the entry that took it, -1: none
};

TEST(WholeLongNames, MatchAndAbbreviate) {
    const char* fmt = "file*,files-from*,b*,block-number,list,listed*,x";
    const Case cases[] = {
        {"--file=a", GA_END, nullptr, 0},
        {"--files-from=l", GA_END, nullptr, 1},   // never "file" with the value "s-from=l"
        {"--block-number", GA_END, nullptr, 3},   // never "b" with "lock-number"
        {"--files=l", GA_END, "--files-from=l", 1},
        {"--bl", GA_END, "--block-number", 3},
        {"--list", GA_END, nullptr, 4},           // whole wins over the longer "listed"
        {"--lis", GA_BAD_OPTION, nullptr, -1},    // list or listed
        {"--fil=x", GA_BAD_OPTION, nullptr, -1},  // file or files-from
        {"--bogus", GA_BAD_OPTION, nullptr, -1},
        {"-bvalue", GA_END, nullptr, 2},          // one dash keeps glued values
    };
    set_whole_long_names(true);
    for (const Case& c : cases) {
        const char* values[4] = {};
        int flags[3] = {};
        std::string text = c.arg;
        char* argv[] = {text.data(), nullptr};
        int ac = 1;
        char** av = argv;
        int rc = parse_all_options(&ac, &av, fmt,
                                   {opt(&values[0]), opt(&values[1]), opt(&values[2]), opt(&flags[0]), opt(&flags[1]),
                                    opt(&values[3]), opt(&flags[2])});
        EXPECT_EQ(rc, c.rc) << c.arg;
        EXPECT_STREQ(argv[0], c.rewritten ? c.rewritten : c.arg) << c.arg;
        const bool taken[] = {values[0] != nullptr, values[1] != nullptr, values[2] != nullptr, flags[0] != 0,
                              flags[1] != 0};
        for (int i = 0; i < 5; i++) EXPECT_EQ(taken[i], i == c.which) << c.arg << " entry " << i;
    }
    set_whole_long_names(false);
}

// "--name=" is an empty value; the argument after it stays a file.
TEST(WholeLongNames, EmptyValueTakesNoArgument) {
    set_whole_long_names(true);
    for (const char* fmt : {"exclude*", "exclude&"}) {
        const char* value = nullptr;
        std::string opt_text = "--exclude=", file = "dir";
        char* argv[] = {opt_text.data(), file.data(), nullptr};
        int ac = 2;
        char** av = argv;
        auto keep = [](const char* v, void* arg, int*, char***) {
            *static_cast<const char**>(arg) = v;
            return 1;
        };
        OptTarget t = fmt[7] == '*' ? opt(&value) : opt(+keep, &value);
        int rc = parse_options(&ac, &av, fmt, {t});
        EXPECT_EQ(rc, GA_FILE) << fmt;
        ASSERT_NE(value, nullptr) << fmt;
        EXPECT_STREQ(value, "") << fmt;
        EXPECT_EQ(ac, 1) << fmt;
        EXPECT_STREQ(av[0], "dir") << fmt;
    }
    set_whole_long_names(false);
}

// Every type character ends a name, and a backslash makes the next one
// part of it.
TEST(FormatNames, TypeCharactersAndEscapes) {
    const char* fmt = "n#,nn#ll,c?,s*,t* ,k+,a\\#b,q\\,r,plain";
    int n = 0, k = 0, ab = 0, qr = 0, plain = 0;
    int64_t nn = 0;
    char c = 0;
    const char *sv = nullptr, *tv = nullptr;
    std::vector<std::string> args = {"n=7", "nn=9000000000", "-cx", "-sglued", "-t", "next", "-k", "-k",
                                     "-a#b", "-q,r", "-plain"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int ac = static_cast<int>(args.size());
    char** av = argv.data();
    set_whole_long_names(false);
    ASSERT_EQ(parse_all_options(&ac, &av, fmt,
                                {opt(&n), opt(&nn), opt(&c), opt(&sv), opt(&tv), opt(&k), opt(&ab), opt(&qr),
                                 opt(&plain)}),
              GA_END);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(nn, 9000000000);
    EXPECT_EQ(c, 'x');
    EXPECT_STREQ(sv, "glued");
    EXPECT_STREQ(tv, "next");
    EXPECT_EQ(k, 2);
    EXPECT_EQ(ab, 1);
    EXPECT_EQ(qr, 1);
    EXPECT_EQ(plain, 1);
}

}  // namespace
}  // namespace trov
