// Time arguments, symbolic modes and the evaluation of members.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "find/find.h"
#include "find/node.h"
#include "formats/fileinfo.h"

namespace trov {
namespace {

// A bare number is returned as it stands with units false. Once a unit appears each number needs
// one, so "2h30" fails. The limit is 2147483647 seconds: 68y is 2144448000 and fits, 69y is
// 2175984000 and does not. 3222222222222222222 fits in 64 bits but overflows when multiplied by
// the seconds in a day, so the range has to be checked before multiplying.
TEST(FindTimespec, Table) {
    struct Row {
        const char* text;
        bool ok;
        int64_t seconds;
        bool units;
    } rows[] = {
        {"2", true, 2, false},           {"2h", true, 7200, true},      {"1d12h", true, 129600, true},
        {"1w1s", true, 604801, true},    {"1y", true, 31536000, true},  {"3m", true, 180, true},
        {"2h30", false, 0, false},       {"", false, 0, false},         {"h", false, 0, false},
        {"1q", false, 0, false},         {"2147483647", true, 2147483647, false},
        {"2147483648", false, 0, false}, {"68y", true, 68LL * 31536000, true}, {"69y", false, 0, false},
        {"3222222222222222222d", false, 0, false}, {"99999999999999999999y", false, 0, false},
    };
    for (const Row& r : rows) {
        int64_t s = -1;
        bool units = false;
        EXPECT_EQ(parse_timespec(r.text, &s, &units), r.ok) << r.text;
        // A refused text has no defined result here; the zeros in those rows are fillers.
        if (!r.ok) continue;
        EXPECT_EQ(s, r.seconds) << r.text;
        EXPECT_EQ(units, r.units) << r.text;
    }
}

// Clauses apply from left to right, each to the result of the one before: "u=rwx,g=u,o=" goes
// 0700, 0770, 0770, and "u-x+w=r" takes 0700 to 0600, keeps it there, then sets 0400. X adds
// execute only for a directory or when some execute bit is already set, hence 0644 stays but 0744
// becomes 0755.
TEST(FindSymbolicMode, Table) {
    struct Row {
        const char* text;
        mode_t from;
        bool dir;
        mode_t umask_bits;
        bool ok;
        mode_t want;
        char bad;
    } rows[] = {
        {"u+x", 0644, false, 022, true, 0744, 0},
        {"go-r", 0644, false, 022, true, 0600, 0},
        {"a=r", 0777, false, 022, true, 0444, 0},
        {"+w", 0444, false, 022, true, 0644, 0},  // no who: what the umask lets through
        {"u=rwx,g=u,o=", 0, false, 0, true, 0770, 0},
        {"a+X", 0644, false, 0, true, 0644, 0},
        {"a+X", 0644, true, 0, true, 0755, 0},
        {"a+X", 0744, false, 0, true, 0755, 0},
        {"u+s,g+s,+t", 0755, false, 0, true, 07755, 0},
        {"g+l", 0644, false, 0, true, 02644, 0},
        {"u-x+w=r", 0700, false, 0, true, 0400, 0},
        {"o=u", 0640, false, 0, true, 0646, 0},
        {"ur", 0, false, 0, false, 0, 0},
        {"u+q", 0, false, 0, false, 0, 'q'},
        {"u+r;", 0, false, 0, false, 0, ';'},
    };
    for (const Row& r : rows) {
        mode_t out = 0;
        // Starts as a value no row expects, so a failing call must store something itself: the
        // offending character, or 0 when none is to blame, as in "ur".
        char bad = 'Z';
        EXPECT_EQ(apply_symbolic_mode(r.text, r.from, r.dir, true, r.umask_bits, &out, &bad), r.ok) << r.text;
        if (r.ok) EXPECT_EQ(out, r.want) << r.text;
        else EXPECT_EQ(bad, r.bad) << r.text;
    }
}

// Members: the expression sees the name without its leading '/', never a
// '..' name, and what -chown/-chmod changed lands in the record.
TEST(FindMember, NamesAndChanges) {
    // The parsed expression is kept between calls, and find_member takes only the record, so an
    // earlier expression has to be dropped first.
    find_reset();
    char* argv[] = {const_cast<char*>("-name"), const_cast<char*>("x*"), const_cast<char*>("-chmod"),
                    const_cast<char*>("600"), const_cast<char*>("-chown"), const_cast<char*>("0")};
    ASSERT_NE(find_parse(6, argv, 1000000, WALK_PHYSICAL | WALK_CHDIR), nullptr);
    // Both buffers are shared by the records made below. Each call of member overwrites the
    // previous name, so a record must be checked before the next is made.
    char name[64], lname[8] = "";
    auto member = [&](const char* n) {
        FileInfo info{};
        std::strcpy(name, n);
        info.f_name = name;
        info.f_lname = lname;
        info.f_type = S_IFREG;
        info.f_mode = 0644;
        info.f_uid = 1000;
        return info;
    };
    FileInfo a = member("/dir/xa");
    EXPECT_TRUE(find_member(a));
    EXPECT_EQ(a.f_mode, 0600);
    EXPECT_EQ(a.f_uid, 0u);
    ASSERT_NE(a.f_uname, nullptr);
    EXPECT_STREQ(a.f_uname, "root");
    // "ya" fails -name, so the -chmod after it must not run and the mode stays 0644.
    FileInfo b = member("dir/ya");
    EXPECT_FALSE(find_member(b));
    EXPECT_EQ(b.f_mode, 0644);
    // The last component "xa" would match x*, so the refusal can only come from the ".." in the
    // path.
    FileInfo c = member("dir/../xa");
    EXPECT_FALSE(find_member(c));
    // With the expression gone, a name that x* would refuse is accepted.
    find_reset();
    FileInfo d = member("anything");
    EXPECT_TRUE(find_member(d));
}

}  // namespace
// An octal mode of many digits keeps its last four, as a short one does,
// without overflowing on the way.
TEST(FindParse, LongOctalModes) {
    // Both numbers have more octal digits than 64 bits can hold. The last four of the first are
    // 0644, and the leading '-' asks for at least those bits, which 0755 has. The last four of the
    // second are 7600, the mode expected afterwards.
    find_reset();
    char* argv[] = {const_cast<char*>("-perm"), const_cast<char*>("-6400000000000000000000000000000644"),
                    const_cast<char*>("-chmod"), const_cast<char*>("77777777777777777777777777600")};
    ASSERT_NE(find_parse(4, argv, 1000000, WALK_PHYSICAL | WALK_CHDIR), nullptr);
    char name[8] = "f", lname[8] = "";
    FileInfo info{};
    info.f_name = name;
    info.f_lname = lname;
    info.f_type = S_IFREG;
    info.f_mode = 0755;
    EXPECT_TRUE(find_member(info));
    EXPECT_EQ(info.f_mode, 07600);
    find_reset();
}

}  // namespace trov
