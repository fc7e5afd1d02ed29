// Applying extended header records: the syntax of a record, every keyword
// of the table, number and time values with their messages.
#include <gtest/gtest.h>

#include <functional>
#include <linux/fs.h>
#include <string>

#include "base/settings.h"
#include "formats/charset.h"
#include "formats/filetypes.h"
#include "formats/header_types.h"
#include "formats/pax/xattr_list.h"
#include "formats/pax/xheader.h"
#include "xheader_test_util.h"

using namespace xhdr_test;

namespace {

// Gives each test a fresh member and parser state. Tests pass records to apply(), then look at the
// fields, the f_xflags bits that say which records were taken, and the messages.
class ParseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept because a test changes the run's time stamp; TearDown puts the settings back.
        saved_ = trov::settings();
        trov::xhdr_init();
        trov::xhdr_reset_state();
        trov::set_local_charset(trov::Charset::utf8);
        // Ties the parser to this member and drops attributes gathered for an earlier one.
        trov::xhdr_begin_member(m_.info);
    }
    void TearDown() override {
        // Charset and hooks are global, and single tests change them, so they are reset here even
        // if a test ended early on a failed assertion.
        trov::set_local_charset(trov::Charset::utf8);
        trov::xhdr_hooks() = trov::XhdrHooks{};
        trov::mutable_settings() = saved_;
    }
    // Hides the free function of the same name inside the tests, so that they needn't pass the
    // member each time.
    Applied apply(const std::string& records) { return xhdr_test::apply(m_.info, records); }
    Member m_;
    trov::Settings saved_;
};

TEST_F(ParseTest, SyntaxErrorsStopTheHeader) {
    // A record's length counts its own digits, the blank and the newline: "6 a=b\n" would be
    // right. With 3 the record ends before the '=', with 4 its last byte is '=' instead of a
    // newline, and with 99 it runs past the data. These rows carry their lengths by hand for that
    // reason.
    struct { std::string records; const char* message; } rows[] = {
        {"x5 a=b\n", "Syntax error in extended header: non digit in len at 0.\n"},
        {" 6 a=b\n", "Syntax error in extended header: non digit in len at 0.\n"},
        {"6\ta=b\n", "Syntax error in extended header: missing ' ' at 0.\n"},
        {"5x a=b\n", "Syntax error in extended header: missing ' ' at 0.\n"},
        {"9 abcdef\n", "Syntax error in extended header: missing '=' at 0.\n"},
        {"0 a=b\n", "Syntax error in extended header: missing '=' at 0.\n"},
        {"3 a=b\n", "Syntax error in extended header: missing '=' at 0.\n"},
        {"4 a=b\n", "Syntax error in extended header: missing '\\n' at 0.\n"},
        {"6 a=bc\n", "Syntax error in extended header: missing '\\n' at 0.\n"},
        {"99 a=b\n", "Syntax error in extended header: missing '\\n' at 0.\n"},
        {"99999999999999999999999 a=b\n", "Syntax error in extended header: missing '\\n' at 0.\n"},
    };
    for (const auto& r : rows) {
        m_.clear();
        // The bad record stands between two good ones, so the test sees both that uid was applied
        // and that gid was not reached.
        Applied a = apply(rec("uid=7") + r.records + rec("gid=8"));
        EXPECT_FALSE(a.ok) << r.records;
        EXPECT_EQ(a.err, r.message) << r.records;
        // What came before the error is applied, nothing after it.
        EXPECT_EQ(m_.info.f_uid, 7u);
        EXPECT_EQ(m_.info.f_xflags, trov::XF_UID) << r.records;
    }
    Applied empty = apply("");
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.err, "");
}

TEST_F(ParseTest, LengthCoversNewlinesAndNulsInTheValue) {
    // The explicit 25 is needed because a string built from the literal alone would end at the
    // NUL. In the second record only the first '=' separates keyword from value, so the name is
    // "p=q".
    Applied a = apply(rec(std::string("VELKOR.xattr.user.a=x\ny\0z", 25)) + rec("path=p=q"));
    ASSERT_TRUE(a.ok) << a.err;
    ASSERT_NE(m_.info.f_xattr, nullptr);
    EXPECT_STREQ(m_.info.f_xattr[0].name, "user.a");
    EXPECT_EQ(std::string(m_.info.f_xattr[0].value, m_.info.f_xattr[0].value_len), std::string("x\ny\0z", 5));
    // The attribute list ends with an entry whose name is null.
    EXPECT_EQ(m_.info.f_xattr[1].name, nullptr);
    EXPECT_STREQ(m_.name, "p=q");
}

TEST_F(ParseTest, RecordBytesArePutBack) {
    std::string records = rec("mtime=5") + rec("foo=bar");
    std::string copy = records;
    apply(records);
    // The caller's buffer must read the same afterwards, even if the parser writes to it while it
    // works, since the same records may be scanned again.
    EXPECT_EQ(records, copy);
}

TEST_F(ParseTest, UnknownKeywordReportedOncePerRun) {
    // The repeat within one header and the one in a later call below both stay silent, so the
    // memory of reported keywords outlives a single header.
    Applied first = apply(rec("foo.bar=1") + rec("foo.bar=2") + rec("other=3"));
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.err,
              "Unknown extended header keyword 'foo.bar' ignored at 0.\n"
              "Unknown extended header keyword 'other' ignored at 0.\n");
    EXPECT_EQ(apply(rec("foo.bar=1")).err, "");
    // Thousands of distinct keywords neither crash nor grow without end.
    std::string many;
    for (int i = 0; i < 6000; i++) many += rec("k" + std::to_string(i) + "=v");
    Applied lots = apply(many);
    EXPECT_TRUE(lots.ok);
    // The last of the 6000 keywords must still be reported, so a bound on the remembered ones may
    // not silence new ones.
    EXPECT_NE(lots.err.find("'k5999'"), std::string::npos);
}

TEST_F(ParseTest, Timespecs) {
    // Nanoseconds count forward from the second, also before 1970: -1.5 is stored as -2 s plus
    // 500000000 ns, and -0.25 as -1 s plus 750000000 ns. A zero fraction borrows nothing, so
    // -1.000000000 stays -1 s.
    struct { const char* value; int64_t sec; int32_t nsec; } rows[] = {
        {"1700000000", 1700000000, 0},
        {"1700000000.000000000", 1700000000, 0},
        {"1.5", 1, 500000000},
        {"1.000000001", 1, 1},
        {"1.1234567891", 1, 123456789},  // digits past nine are cut off
        {"  42.25", 42, 250000000},
        {"-1", -1, 0},
        {"-1.5", -2, 500000000},
        {"-0.25", -1, 750000000},
        {"-1.000000000", -1, 0},
        {"8589934592.75", 8589934592LL, 750000000},
        {"9223372036854775807", INT64_MAX, 0},
    };
    for (auto r : rows) {
        m_.clear();
        Applied a = apply(rec(std::string("mtime=") + r.value));
        EXPECT_EQ(a.err, "") << r.value;
        EXPECT_EQ(m_.info.f_mtime.sec, r.sec) << r.value;
        EXPECT_EQ(m_.info.f_mtime.nsec, r.nsec) << r.value;
        EXPECT_EQ(m_.info.f_xflags, trov::XF_MTIME);
    }
}

TEST_F(ParseTest, BadTimespecsLeaveTheFieldAlone) {
    // A digit must come before the point, a sign must be '-' directly followed by a digit, and
    // nothing may follow the number.
    const char* bad[] = {"1.2.3", "abc", "1x", ".5", "-", "- 1", "1.5x", "+1"};
    for (const char* v : bad) {
        m_.clear();
        m_.info.f_atime = {77, 7};
        Applied a = apply(rec(std::string("atime=") + v));
        // A bad value is not a syntax error: the header goes on and apply still succeeds. Only the
        // message tells of it, while the time set above and the clear bit stay as they were.
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.err, std::string("Bad timespec '") + v + "' for 'atime' in extended header at 0.\n");
        EXPECT_EQ(m_.info.f_atime.sec, 77);
        EXPECT_EQ(m_.info.f_xflags, 0u);
    }
    // Beyond the local time type: the time stamp of the run.
    trov::mutable_settings().derived.dump_date = {1234567890, 250};
    m_.clear();
    Applied a = apply(rec("ctime=99999999999999999999.5"));
    EXPECT_EQ(a.err, "WARNING: ctime '99999999999999999999.5' in extended header at 0 exceeds local range.\n");
    EXPECT_EQ(m_.info.f_ctime.sec, 1234567890);
    // The second number of dump_date counts microseconds, so 250 becomes 250 * 1000 = 250000 ns.
    EXPECT_EQ(m_.info.f_ctime.nsec, 250000);
    // Unlike a malformed value, one that is merely too large still counts as given, with the
    // replacement time.
    EXPECT_EQ(m_.info.f_xflags, trov::XF_CTIME);
}

TEST_F(ParseTest, NumberMessages) {
    // Each value meets one of three checks. Text that is no number is "bad"; 18446744073709551616
    // is 2^64 and overflows while being read; 9223372036854775808 is 2^63, which can be read but
    // is above the largest signed file size. Blanks are refused for unsigned numbers, though
    // signed ones accept them.
    struct { const char* record; const char* message; } rows[] = {
        {"size=-1", "Bad unsigned number '-1' for 'size' in extended header at 0.\n"},
        {"size= 1", "Bad unsigned number ' 1' for 'size' in extended header at 0.\n"},
        {"size=12k", "Bad unsigned number '12k' for 'size' in extended header at 0.\n"},
        {"size=18446744073709551616", "Number overflow with '18446744073709551616' for 'size' in extended header at 0.\n"},
        {"size=9223372036854775808",
         "Value '9223372036854775808' is out of range 0..9223372036854775807 for 'size' in extended header at 0.\n"},
        {"VELKOR.nlink=65536", "Value '65536' is out of range 0..65535 for 'VELKOR.nlink' in extended header at 0.\n"},
        {"uid=12a", "Bad signed number '12a' for 'uid' in extended header at 0.\n"},
        {"uid=--1", "Bad signed number '--1' for 'uid' in extended header at 0.\n"},
        {"gid=99999999999999999999", "Number overflow with '99999999999999999999' for 'gid' in extended header at 0.\n"},
        {"VELKOR.devmajor=x", "Bad signed number 'x' for 'VELKOR.devmajor' in extended header at 0.\n"},
    };
    for (auto r : rows) {
        m_.clear();
        // Known values set beforehand show that a refused number leaves its field as it was.
        m_.info.f_rsize = 5;
        m_.info.f_nlink = 3;
        m_.info.f_uid = 9;
        m_.info.f_gid = 9;
        Applied a = apply(rec(r.record));
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.err, r.message);
        EXPECT_EQ(m_.info.f_xflags, 0u) << r.record;
        EXPECT_EQ(m_.info.f_rsize, 5);
        EXPECT_EQ(m_.info.f_nlink, 3);
        EXPECT_EQ(m_.info.f_uid, 9u);
        EXPECT_EQ(m_.info.f_gid, 9u);
    }
}

TEST_F(ParseTest, IdsOutOfLocalRangeBecomeNobody) {
    // All three are well-formed numbers that don't fit an unsigned 32-bit id; 4294967296 is 2^32,
    // one past the largest.
    for (const char* v : {"-1", "\t-5", "4294967296"}) {
        m_.clear();
        Applied a = apply(rec(std::string("uid=") + v) + rec(std::string("gid=") + v));
        EXPECT_EQ(a.err, std::string("WARNING: uid '") + v + "' in extended header at 0 exceeds local range.\n" +
                             "WARNING: gid '" + v + "' in extended header at 0 exceeds local range.\n");
        EXPECT_EQ(m_.info.f_flags, trov::F_BAD_UID | trov::F_BAD_GID);
        // The bits are set although the ids were replaced, so the header block's ids don't come
        // back in; F_BAD_UID and F_BAD_GID carry the warning on.
        EXPECT_EQ(m_.info.f_xflags, trov::XF_UID | trov::XF_GID);
        // The replacement must not be 0, or a file with an unusable owner would end up belonging
        // to root.
        EXPECT_NE(m_.info.f_uid, 0u);
    }
    m_.clear();
    // 2^32 - 1 is the largest id taken as it is, and 0 is an ordinary value.
    EXPECT_EQ(apply(rec("uid=  4294967295") + rec("gid=0")).err, "");
    EXPECT_EQ(m_.info.f_uid, 4294967295u);
    EXPECT_EQ(m_.info.f_gid, 0u);
    EXPECT_EQ(m_.info.f_flags, 0u);
}

// One keyword at a time: what it sets, with an empty value after it.
struct KeywordCase {
    // bits is the exact value expected in f_xflags after the record, and check looks at the fields
    // it filled.
    std::string record;
    uint32_t bits;
    std::function<void(const trov::FileInfo&)> check;
};

TEST_F(ParseTest, KeywordTable) {
    using trov::FileInfo;
    const KeywordCase rows[] = {
        {"atime=10.5", trov::XF_ATIME, [](const FileInfo& f) { EXPECT_EQ(f.f_atime.sec, 10); }},
        {"ctime=11", trov::XF_CTIME, [](const FileInfo& f) { EXPECT_EQ(f.f_ctime.sec, 11); }},
        {"uid=3000000", trov::XF_UID, [](const FileInfo& f) { EXPECT_EQ(f.f_uid, 3000000u); }},
        {"gid=2097152", trov::XF_GID, [](const FileInfo& f) { EXPECT_EQ(f.f_gid, 2097152u); }},
        {"uname=J\xC3\xBCrgen", trov::XF_UNAME,
         [](const FileInfo& f) { EXPECT_EQ(std::string(f.f_uname, f.f_umaxlen), "J\xC3\xBCrgen"); }},
        {"gname=staff", trov::XF_GNAME,
         [](const FileInfo& f) { EXPECT_EQ(std::string(f.f_gname, f.f_gmaxlen), "staff"); }},
        {"path=a/\xE2\x82\xAC/b", trov::XF_PATH, [](const FileInfo& f) {
             EXPECT_STREQ(f.f_name, "a/\xE2\x82\xAC/b");
             // Lengths count bytes without the terminator: the euro sign takes three, so the name
             // has 7.
             EXPECT_EQ(f.f_namelen, 7u);
         }},
        {"linkpath=../t", trov::XF_LINKPATH, [](const FileInfo& f) {
             EXPECT_STREQ(f.f_lname, "../t");
             EXPECT_EQ(f.f_lnamelen, 4u);
         }},
        {"size=8589934592", trov::XF_SIZE | trov::XF_REALSIZE, [](const FileInfo& f) {
             // A size record on its own also supplies the real size, which is why both bits are
             // expected.
             EXPECT_EQ(f.f_rsize, 8589934592LL);
             EXPECT_EQ(f.f_size, 8589934592LL);
         }},
        {"VELKOR.realsize=77", trov::XF_REALSIZE, [](const FileInfo& f) { EXPECT_EQ(f.f_size, 77); }},
        {"VELKOR.offset=9000000000", trov::XF_OFFSET,
         [](const FileInfo& f) { EXPECT_EQ(f.f_contoffset, 9000000000LL); }},
        {"VELKOR.devmajor=300", trov::XF_DEVMAJOR, [](const FileInfo& f) { EXPECT_EQ(f.f_rdevmaj, 300u); }},
        {"VELKOR.devminor=70000", trov::XF_DEVMINOR, [](const FileInfo& f) { EXPECT_EQ(f.f_rdevmin, 70000u); }},
        {"SUN.devmajor=8", trov::XF_DEVMAJOR, [](const FileInfo& f) { EXPECT_EQ(f.f_rdevmaj, 8u); }},
        {"SUN.devminor=9", trov::XF_DEVMINOR, [](const FileInfo& f) { EXPECT_EQ(f.f_rdevmin, 9u); }},
        {"VELKOR.acl.access=user::rw-,user:bin:r--:2,group::r--,mask::r--,other::---", trov::XF_ACL_ACCESS,
         [](const FileInfo& f) {
             EXPECT_STREQ(f.f_acl_access, "user::rw-,user:bin:r--:2,group::r--,mask::r--,other::---");
         }},
        {"VELKOR.acl.default=user::rwx,group::r-x,other::r-x", trov::XF_ACL_DEFAULT,
         [](const FileInfo& f) { EXPECT_STREQ(f.f_acl_default, "user::rwx,group::r-x,other::r-x"); }},
        {"VELKOR.fflags=schg,nodump", trov::XF_FFLAGS,
         [](const FileInfo& f) { EXPECT_EQ(f.f_fflags, uint32_t{FS_IMMUTABLE_FL | FS_NODUMP_FL}); }},
        {"VELKOR.xattr.security.capability=\x01\x02", trov::XF_XATTR, [](const FileInfo& f) {
             ASSERT_NE(f.f_xattr, nullptr);
             EXPECT_STREQ(f.f_xattr[0].name, "security.capability");
             EXPECT_EQ(f.f_xattr[0].value_len, 2u);
         }},
        // The peers' spelling of the same records.
        {"SCHILY.acl.access=user::rw-,user:bin:r--:2,group::r--,mask::r--,other::---", trov::XF_ACL_ACCESS,
         [](const FileInfo& f) {
             EXPECT_STREQ(f.f_acl_access, "user::rw-,user:bin:r--:2,group::r--,mask::r--,other::---");
         }},
        {"SCHILY.acl.default=user::rwx\nuser:bin:rwx\ngroup::r-x\nmask::rwx\nother::r-x\n", trov::XF_ACL_DEFAULT,
         [](const FileInfo& f) {
             // The entries come one a line and are joined with commas; the final newline leaves no
             // comma behind.
             EXPECT_STREQ(f.f_acl_default, "user::rwx,user:bin:rwx,group::r-x,mask::rwx,other::r-x");
         }},
        {"SCHILY.fflags=nodump,sappnd", trov::XF_FFLAGS,
         [](const FileInfo& f) { EXPECT_EQ(f.f_fflags, uint32_t{FS_NODUMP_FL | FS_APPEND_FL}); }},
        {"SCHILY.xattr.user.a%3Db%25c%41=\x01\x02", trov::XF_XATTR, [](const FileInfo& f) {
             ASSERT_NE(f.f_xattr, nullptr);
             // Only %3D and %25 are decoded in this spelling, to '=' and '%'. Other sequences such
             // as %41 are part of the name.
             EXPECT_STREQ(f.f_xattr[0].name, "user.a=b%c%41");
             EXPECT_EQ(f.f_xattr[0].value_len, 2u);
         }},
    };
    for (const auto& r : rows) {
        m_.clear();
        trov::xhdr_begin_member(m_.info);
        Applied a = apply(rec(r.record));
        EXPECT_EQ(a.err, "") << r.record;
        // Compared for equality, so a record that sets a bit beyond its own fails too.
        EXPECT_EQ(m_.info.f_xflags, r.bits) << r.record;
        r.check(m_.info);
        // An empty value takes the field from the header block again.
        std::string keyword = r.record.substr(0, r.record.find('='));
        // An attribute with an empty value is still an attribute, so an empty record doesn't undo
        // it.
        if (keyword.find(".xattr.") != std::string::npos) continue;
        apply(rec(keyword + "="));
        // XF_REALSIZE is masked out, so an empty size record is held only to clearing XF_SIZE.
        EXPECT_EQ(m_.info.f_xflags & r.bits & ~trov::XF_REALSIZE, 0u) << keyword;
    }
}

TEST_F(ParseTest, SizeKeepsARealSizeGivenBefore) {
    apply(rec("VELKOR.realsize=100") + rec("size=50"));
    // A size record fills in f_size only when no real size came first. Here the member has 100
    // bytes of content but 50 in the archive, and overwriting f_size would lose the first number.
    EXPECT_EQ(m_.info.f_size, 100);
    EXPECT_EQ(m_.info.f_rsize, 50);
    EXPECT_EQ(m_.info.f_xflags, trov::XF_SIZE | trov::XF_REALSIZE);
}

TEST_F(ParseTest, NamesAndTheirLimits) {
    std::string name64(64, 'u'), name65(65, 'u');
    // 64 bytes is the longest user or group name taken; one more and the record is ignored with a
    // warning, without its bit.
    Applied a = apply(rec("uname=" + name64) + rec("gname=" + name65));
    EXPECT_EQ(a.err, "WARNING: gname '" + name65 + "' in extended header at 0 too long, ignoring.\n");
    EXPECT_EQ(m_.info.f_xflags, trov::XF_UNAME);
    EXPECT_EQ(m_.info.f_umaxlen, 64u);

    std::string longest(trov::MAX_NAME_LEN, 'p');
    m_.clear();
    // The path is exactly at the limit and the link name one byte above it, so an off-by-one in
    // either direction fails.
    a = apply(rec("path=" + longest) + rec("linkpath=" + longest + "x"));
    EXPECT_EQ(a.err, "WARNING: linkpath '" + longest + "x' in extended header at 0 too long, ignoring.\n");
    EXPECT_EQ(m_.info.f_xflags, trov::XF_PATH);
    EXPECT_EQ(m_.info.f_namelen, trov::MAX_NAME_LEN);
    EXPECT_EQ(std::string(m_.name), longest);
    // The member is marked so that nothing is made under the header's name.
    EXPECT_EQ(m_.info.f_flags & (trov::F_BAD_NAME | trov::F_BAD_LINKNAME), trov::F_BAD_LINKNAME);

    // A later record of the same keyword that fits is the name after all.
    m_.clear();
    apply(rec("path=" + longest + "x") + rec("linkpath=" + longest + "x") + rec("path=fits"));
    EXPECT_EQ(m_.info.f_flags & (trov::F_BAD_NAME | trov::F_BAD_LINKNAME), trov::F_BAD_LINKNAME);
    EXPECT_EQ(std::string(m_.name), "fits");
}

TEST_F(ParseTest, Latin1LocaleConvertsNames) {
    trov::set_local_charset(trov::Charset::latin1);
    Applied a = apply(rec("path=J\xC3\xBCrgen/\xC2\xB5") + rec("uname=\xE2\x82\xAC uro"));
    // The euro sign has no Latin-1 code, so this name can't be converted; the path can, with one
    // byte each for the letter U+00FC and the sign U+00B5.
    EXPECT_EQ(a.err, "Bad UTF-8 arg '\xE2\x82\xAC uro' for 'uname' in extended header at 0.\n");
    EXPECT_STREQ(m_.name, "J\xFCrgen/\xB5");
    // The length is taken after conversion: 8 bytes, where the UTF-8 form had 10.
    EXPECT_EQ(m_.info.f_namelen, 8u);
    // Stored with '_', but not taken as the member's.
    EXPECT_EQ(std::string(m_.info.f_uname, m_.info.f_umaxlen), "_ uro");
    // The missing XF_UNAME bit is what keeps the damaged name from being used.
    EXPECT_EQ(m_.info.f_xflags, trov::XF_PATH);

    // hdrcharset=BINARY anywhere in the header: the bytes as they are.
    m_.clear();
    // The charset record stands between the two names on purpose: it must also cover the path
    // before it. The byte FF, which is not valid UTF-8, then passes without a message.
    a = apply(rec("path=J\xC3\xBCrgen") + rec("hdrcharset=BINARY") + rec("linkpath=\xFF"));
    EXPECT_EQ(a.err, "");
    EXPECT_STREQ(m_.name, "J\xC3\xBCrgen");
    EXPECT_STREQ(m_.lname, "\xFF");
    EXPECT_EQ(m_.info.f_xflags, trov::XF_PATH | trov::XF_LINKPATH);
}

TEST_F(ParseTest, Utf8LocaleTakesBytesAsTheyAre) {
    // No conversion is needed in this locale, so bytes that are not valid UTF-8 are kept without
    // complaint. The comment and charset records are known keywords: they give no message and set
    // no bit.
    Applied a = apply(rec("path=\xFF\xFE") + rec("comment=whatever") + rec("charset=ISO-IR 10646 2000 UTF-8"));
    EXPECT_EQ(a.err, "");
    EXPECT_STREQ(m_.name, "\xFF\xFE");
    EXPECT_EQ(m_.info.f_xflags, trov::XF_PATH);
}

TEST_F(ParseTest, PeerAclTextTakesTheCommaForm) {
    // GNU tar's form: one entry a line, a final newline, maybe comments.
    apply(rec("SCHILY.acl.access=user::rw-\n user:daemon:rwx\t#effective:r--\ngroup::r--\nmask::r--\nother::---\n"));
    // The blank before an entry and the tab with its comment are removed as well, or they would
    // become part of the entry.
    EXPECT_STREQ(m_.info.f_acl_access, "user::rw-,user:daemon:rwx,group::r--,mask::r--,other::---");
    EXPECT_EQ(m_.info.f_xflags, trov::XF_ACL_ACCESS);
}

TEST_F(ParseTest, AttributeUnderBothPeerKeywordsIsOneEntry) {
    // bsdtar writes every attribute twice; the later record counts.
    Applied a = apply(rec("LIBARCHIVE.xattr.user.bin=AAH/PQo") + rec(std::string("SCHILY.xattr.user.bin=\0\1\xff=\n", 27)) +
                      rec("SCHILY.xattr.user.plain=old") + rec("LIBARCHIVE.xattr.user.plain=aGVsbG8"));
    EXPECT_EQ(a.err, "");
    ASSERT_NE(m_.info.f_xattr, nullptr);
    EXPECT_STREQ(m_.info.f_xattr[0].name, "user.bin");
    // Both records for this name carry the same five bytes, one in base64 and one raw; NUL, '='
    // and newline survive in the raw form because the length ends the value.
    EXPECT_EQ(std::string(m_.info.f_xattr[0].value, m_.info.f_xattr[0].value_len), std::string("\0\1\xff=\n", 5));
    EXPECT_STREQ(m_.info.f_xattr[1].name, "user.plain");
    // Here the two values differ, and the later "hello" replaces "old" in place instead of adding
    // a third entry.
    EXPECT_EQ(std::string(m_.info.f_xattr[1].value, m_.info.f_xattr[1].value_len), "hello");
    EXPECT_EQ(m_.info.f_xattr[2].name, nullptr);
}

TEST_F(ParseTest, BsdtarExtendedAttributes) {
    // Name URL-encoded, value base64 with and without padding.
    Applied a = apply(rec("LIBARCHIVE.xattr.user.a%3Db%25=dmFsdWU") + rec("LIBARCHIVE.xattr.user.two=AAEC/w==") +
                      rec("LIBARCHIVE.xattr.user.empty="));
    EXPECT_EQ(a.err, "");
    ASSERT_NE(m_.info.f_xattr, nullptr);
    // This spelling URL-encodes the name, so %3D and %25 come back as '=' and '%'.
    EXPECT_STREQ(m_.info.f_xattr[0].name, "user.a=b%");
    EXPECT_EQ(std::string(m_.info.f_xattr[0].value, m_.info.f_xattr[0].value_len), "value");
    EXPECT_STREQ(m_.info.f_xattr[1].name, "user.two");
    EXPECT_EQ(std::string(m_.info.f_xattr[1].value, m_.info.f_xattr[1].value_len), std::string("\0\1\2\xFF", 4));
    EXPECT_STREQ(m_.info.f_xattr[2].name, "user.empty");
    // An empty value still makes an entry, with length 0.
    EXPECT_EQ(m_.info.f_xattr[2].value_len, 0u);
    EXPECT_EQ(m_.info.f_xattr[3].name, nullptr);
    EXPECT_EQ(m_.info.f_xflags, trov::XF_XATTR);

    // In order: a character outside the base64 alphabet; five characters, whose last one holds
    // only 6 bits and can't make a byte; an escape cut short after one digit; an escape that would
    // put a NUL inside the name; and an escape that isn't hexadecimal.
    const char* bad[] = {"LIBARCHIVE.xattr.user.x=a$b", "LIBARCHIVE.xattr.user.x=abcde",
                         "LIBARCHIVE.xattr.user%4=YQ", "LIBARCHIVE.xattr.user%00x=YQ", "LIBARCHIVE.xattr.%zz=YQ"};
    for (const char* r : bad) {
        m_.clear();
        trov::xhdr_begin_member(m_.info);
        std::string keyword = std::string(r).substr(0, std::string(r).find('='));
        EXPECT_EQ(apply(rec(r)).err, "Bad extended attribute '" + keyword + "' in extended header at 0.\n");
        // With the only record refused the list isn't created at all, so the pointer stays null.
        EXPECT_EQ(m_.info.f_xattr, nullptr) << r;
    }
    // The next member starts without the last one's attributes.
    m_.clear();
    apply(rec("VELKOR.xattr.user.q=1"));
    ASSERT_NE(m_.info.f_xattr, nullptr);
    trov::xhdr_begin_member(m_.info);
    EXPECT_EQ(m_.info.f_xattr, nullptr);
}

TEST(Base64, BothWays) {
    // The lengths leave remainders of 0, 1 and 2 when divided by three, which covers each amount
    // of padding; the last row has a NUL and high bytes.
    struct { std::string raw, text; } rows[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff\x10", 3), "AP8Q"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(trov::base64_encode(r.raw.data(), r.raw.size()), r.text);
        std::string back;
        EXPECT_TRUE(trov::base64_decode(r.text.data(), r.text.size(), &back));
        EXPECT_EQ(back, r.raw);
    }
}

TEST_F(ParseTest, DumpRecords) {
    // The count of 11 takes in both NULs, since each entry ends with one.
    std::string dir("Dsub\0Ffile\0", 11);
    Applied a = apply(rec("VELKOR.dev=2049") + rec("VELKOR.ino=18446744073709551615") + rec("VELKOR.nlink=65535") +
                      rec("VELKOR.filetype=socket") + rec("VELKOR.tarfiletype=hardlink") +
                      rec("VELKOR.dir=" + dir) + rec("VELKOR.ddev=1"));
    EXPECT_EQ(a.err, "");
    const trov::FileInfo& f = m_.info;
    EXPECT_EQ(f.f_dev, 2049u);
    // 2^64 - 1 must pass undamaged, so inode numbers can't go through a signed type.
    EXPECT_EQ(f.f_ino, 18446744073709551615ull);
    EXPECT_EQ(f.f_nlink, 65535);
    EXPECT_EQ(f.f_rxftype, trov::XT_SOCK);
    // One file type record fills three fields: the detailed type, the coarse class and the stat
    // type bits, 0xC000 being the socket type. The tarfiletype record sets f_xftype alone, so the
    // type in the archive can differ from the real one.
    EXPECT_EQ(f.f_filetype, trov::F_SPECIAL);
    EXPECT_EQ(f.f_type, 0xC000);
    EXPECT_EQ(f.f_xftype, trov::XT_LINK);
    // One byte longer than the record's value: a NUL is added after the last entry to close the
    // list.
    ASSERT_EQ(f.f_dirlen, 12);
    EXPECT_EQ(std::string(f.f_dir, 12), dir + std::string(1, '\0'));
}

TEST_F(ParseTest, DumpRecordEdgeCases) {
    Applied a = apply(rec("VELKOR.dino=5 6 7"));
    EXPECT_EQ(a.err, "");
    // The list gives its own count, and the numbers are stored in their order.
    ASSERT_EQ(m_.info.f_dirents, 3);
    EXPECT_EQ(m_.info.f_dirinos[2], 7u);

    // Numbers in a dino list are separated by exactly one space. A comma, a second space or a
    // letter spoils the whole list, and the good numbers before it are not kept. An unknown file
    // type is passed over without a message and leaves the type as it was.
    struct { const char* record; const char* message; } rows[] = {
        {"VELKOR.dino=5 x", "Bad number '5 x' for 'VELKOR.dino' in extended header al 0.\n"},
        {"VELKOR.dino=5,6", "Bad number '5,6' for 'VELKOR.dino' in extended header al 0.\n"},
        {"VELKOR.dino=5 6  7", "Bad number '5 6  7' for 'VELKOR.dino' in extended header al 0.\n"},
        {"VELKOR.dino=1 99999999999999999999",
         "Number overflow with '1 99999999999999999999' for 'VELKOR.dino' in extended header at 0.\n"},
        {"VELKOR.dev=-1", "WARNING: VELKOR.dev '-1' in extended header at 0 exceeds local range.\n"},
        {"VELKOR.dev=4294967296", "WARNING: VELKOR.dev '4294967296' in extended header at 0 exceeds local range.\n"},
        {"VELKOR.devminor=-3", "WARNING: VELKOR.devminor '-3' in extended header at 0 exceeds local range.\n"},
        {"VELKOR.filetype=nonsense", ""},
    };
    for (auto r : rows) {
        m_.clear();
        m_.info.f_dev = 5;
        m_.info.f_rxftype = trov::XT_FILE;
        EXPECT_EQ(apply(rec(r.record)).err, r.message);
        EXPECT_EQ(m_.info.f_dirinos, nullptr);
        EXPECT_EQ(m_.info.f_xflags, 0u);
        EXPECT_EQ(m_.info.f_rxftype, trov::XT_FILE);
    }
    m_.clear();
    apply(rec("VELKOR.devminor=-3"));
    // A device number out of range sets no bit but marks the member's metadata as bad.
    EXPECT_EQ(m_.info.f_flags, trov::F_BAD_META);
    m_.clear();
    apply(rec("VELKOR.dev=-1"));
    EXPECT_EQ(m_.info.f_dev, 0u);

    // Empty values reset these fields instead of a bit.
    m_.info.f_dev = 1;
    // The fields hold non-zero values first, so the zeros and XT_BAD expected below can only come
    // from the empty records.
    m_.info.f_ino = 2;
    m_.info.f_nlink = 3;
    m_.info.f_rxftype = trov::XT_DIR;
    m_.info.f_xftype = trov::XT_DIR;
    m_.info.f_os2attr = 4;
    EXPECT_EQ(apply(rec("VELKOR.dev=") + rec("VELKOR.ino=") + rec("VELKOR.nlink=") + rec("VELKOR.filetype=") +
                    rec("VELKOR.tarfiletype=") + rec("VELKOR.os2.attr="))
                  .err,
              "");
    EXPECT_EQ(m_.info.f_dev, 0u);
    EXPECT_EQ(m_.info.f_ino, 0u);
    EXPECT_EQ(m_.info.f_nlink, 0);
    EXPECT_EQ(m_.info.f_rxftype, trov::XT_BAD);
    EXPECT_EQ(m_.info.f_xftype, trov::XT_BAD);
    EXPECT_EQ(m_.info.f_os2attr, 0);
}

TEST_F(ParseTest, Os2Records) {
    Applied a = apply(rec("VELKOR.os2.attr=4294967297") + rec(std::string("VELKOR.os2.ead=\0\1ab", 19)));
    EXPECT_EQ(a.err, "");
    // 4294967297 is 2^32 + 1; only the low 32 bits are kept, which leaves 1, and no message is
    // given.
    EXPECT_EQ(m_.info.f_os2attr, 1);
    ASSERT_NE(m_.info.f_os2ea, nullptr);
    // The field is an untyped pointer to a block with its own length, so the data may begin with a
    // NUL, as it does here.
    auto* ea = static_cast<const trov::OpaqueEa*>(m_.info.f_os2ea);
    EXPECT_EQ(std::string(ea->data, ea->len), std::string("\0\1ab", 4));
    apply(rec("VELKOR.os2.ead="));
    EXPECT_EQ(m_.info.f_os2ea, nullptr);
}

// The hook is a plain function without access to the fixture, so it gathers what it sees in a
// global that the test clears first.
std::string g_volhdr_seen;
bool note_volhdr(const char* kw, std::size_t klen, const char* v, std::size_t vlen) {
    // Keyword and value arrive with lengths and are copied by them, not read up to a NUL.
    g_volhdr_seen += std::string(kw, klen) + "=" + std::string(v, vlen) + ";";
    return true;
}

TEST_F(ParseTest, VolumeHeaderRecordsGoToTheirCode) {
    g_volhdr_seen.clear();
    trov::xhdr_hooks().volhdr_record = note_volhdr;
    std::string records = rec("VELKOR.release=trov 1.5a73") + rec("VELKOR.archtype=exustar") +
                          rec("VELKOR.volhdr.volno=2");
    Applied a = apply(records);
    EXPECT_EQ(a.err, "");
    // All three records reach the hook in the order of the header, including archtype, whose value
    // the parser also keeps for xhdr_archtype().
    EXPECT_EQ(g_volhdr_seen, "VELKOR.release=trov 1.5a73;VELKOR.archtype=exustar;VELKOR.volhdr.volno=2;");
    EXPECT_EQ(trov::xhdr_archtype(), trov::H_EXUSTAR);
    apply(rec("VELKOR.archtype=nonsense"));
    // An unknown name gives -1, replacing the type found before; 0 below means that no such record
    // was there.
    EXPECT_EQ(trov::xhdr_archtype(), -1);
    // The silent look-up used for the first block of an archive.
    EXPECT_EQ(trov::xhdr_find_archtype(records.data(), records.data() + records.size()), trov::H_EXUSTAR);
    std::string none = rec("mtime=1");
    EXPECT_EQ(trov::xhdr_find_archtype(none.data(), none.data() + none.size()), 0);
}

}  // namespace
