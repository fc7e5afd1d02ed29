// Storing names in a header: the prefix split, long-name records, path
// records, the directory slash and names that cannot be stored.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/archive_stats.h"
#include "base/errctl.h"
#include "base/settings.h"
#include "formats/filetypes.h"
#include "formats/header_types.h"
#include "formats/props.h"
#include "formats/tar/longnames.h"
#include "xheader_test_util.h"

using namespace xhdr_test;

namespace {

// n bytes of directories "dNN/" filled up with 'f' to the length.
std::string path_of(size_t n, size_t part = 10) {
    std::string s;
    while (s.size() + part < n) s += std::string(part - 1, 'd') + "/";
    // The loop leaves between 1 and part bytes, so the name does not end in a slash. For 120 that
    // is eleven directories, 110 bytes, and ten 'f'.
    s += std::string(n - s.size(), 'f');
    return s;
}

// store() runs one name through name_to_tcb under a chosen format and returns what landed in the
// header, the flags and the error text.
class NameTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = trov::settings();
        saved_type_ = trov::props_type();
        // A rule left over from another test could hide the reports and counts expected here.
        trov::clear_error_rules();
        for (auto& p : trov::archive_stats().problems) p.store(0);
    }
    void TearDown() override {
        trov::set_props(saved_type_);
        trov::mutable_settings() = saved_;
    }
    struct Stored {
        bool ok;
        std::string name, prefix, err;
        uint32_t flags, xflags;
    };
    Stored store(int type, const std::string& name, bool dir = false) {
        // name_to_tcb is not told the format; it works from the current properties, so these must
        // be set first.
        trov::set_props(type);
        Member m;
        std::memcpy(m.name, name.data(), name.size());
        m.info.f_namelen = static_cast<uint32_t>(name.size());
        m.info.f_filetype = dir ? trov::F_DIR : trov::F_FILE;
        trov::TCB tcb;
        // A cleared header lets an unused prefix read back as an empty string.
        std::memset(&tcb, 0, sizeof tcb);
        testing::internal::CaptureStderr();
        bool ok = trov::name_to_tcb(m.info, tcb);
        std::string err = plain(testing::internal::GetCapturedStderr());
        // A name that fills its field has no NUL after it, so the field widths of 100 and 155
        // bound the reading.
        return {ok, std::string(tcb.v7.t_name, strnlen(tcb.v7.t_name, 100)),
                std::string(tcb.ustar.t_prefix, strnlen(tcb.ustar.t_prefix, 155)), err, m.info.f_flags,
                m.info.f_xflags};
    }
    int name_errors() { return trov::archive_stats().problems[static_cast<int>(trov::Problem::name_too_long)]; }
    trov::Settings saved_;
    int saved_type_;
};

TEST_F(NameTest, ShortNamesAndTheDirectorySlash) {
    Stored s = store(trov::H_USTAR, "a/b");
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.name, "a/b");
    EXPECT_EQ(s.prefix, "");
    EXPECT_EQ(s.flags, 0u);
    s = store(trov::H_USTAR, std::string(100, 'n'));
    EXPECT_EQ(s.name, std::string(100, 'n'));  // fills the field, no NUL
    // A directory name is stored with one trailing slash: it is added when missing and not doubled
    // when present.
    s = store(trov::H_USTAR, "dir", true);
    EXPECT_EQ(s.name, "dir/");
    s = store(trov::H_USTAR, "dir/", true);
    EXPECT_EQ(s.name, "dir/");
    trov::mutable_settings().creation.no_dirslash = 1;
    s = store(trov::H_USTAR, "dir", true);
    EXPECT_EQ(s.name, "dir");
}

TEST_F(NameTest, PrefixSplitAtTheRightmostUsableSlash) {
    std::string name = path_of(120);  // slashes every ten bytes
    Stored s = store(trov::H_USTAR, name);
    ASSERT_TRUE(s.ok) << s.err;
    // The last slash of this name is at index 109: 109 bytes go to the prefix, ten to the name,
    // and the slash itself is not stored.
    size_t cut = name.rfind('/');
    EXPECT_EQ(s.prefix, name.substr(0, cut));
    EXPECT_EQ(s.name, name.substr(cut + 1));
    EXPECT_EQ(s.flags, trov::F_SPLIT_NAME);

    // The slash must leave at most 100 bytes after it.
    std::string tail = std::string(20, 'a') + "/" + std::string(30, 'b') + "/" + std::string(99, 'c');
    // The first slash would leave 30 + 1 + 99 = 130 bytes for the name field, which is too many.
    // The second leaves 99, so the prefix takes the 51 bytes before it.
    s = store(trov::H_USTAR, tail);
    EXPECT_EQ(s.prefix, std::string(20, 'a') + "/" + std::string(30, 'b'));
    EXPECT_EQ(s.name, std::string(99, 'c'));
    std::string too_far = std::string(20, 'a') + "/" + std::string(101, 'c');
    s = store(trov::H_USTAR, too_far);
    // The whole name is just 122 bytes, but its one slash leaves 101 after it, so no split works.
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.err, too_far + ": Name too long (cannot split)\n");

    // A 200-byte directory: its slash counts toward the name field.
    std::string dir = std::string(99, 'p') + "/" + std::string(100, 'q');
    s = store(trov::H_USTAR, dir, true);
    EXPECT_FALSE(s.ok);  // "q...q/" is 101 bytes
    // Moving one byte to the front makes it fit: 99 bytes and the added slash fill the 100-byte
    // field exactly.
    dir = std::string(100, 'p') + "/" + std::string(99, 'q');
    s = store(trov::H_USTAR, dir, true);
    ASSERT_TRUE(s.ok) << s.err;
    EXPECT_EQ(s.prefix, std::string(100, 'p'));
    EXPECT_EQ(s.name, std::string(99, 'q') + "/");
}

TEST_F(NameTest, NamesThatCannotBeStored) {
    // The limit of 256 is a prefix of 155, a slash and a name of 100. A 256-byte directory fails
    // because its added slash makes 257. A slash at the very start gives no usable split, as 119
    // bytes would remain. V7 stops at 99 bytes. An empty message_tail means the text is not
    // compared.
    struct { int type; std::string name; bool dir; const char* message_tail; } rows[] = {
        {trov::H_USTAR, std::string(120, 'x'), false, ": Name too long (cannot split)\n"},
        {trov::H_USTAR, "/" + std::string(119, 'x'), false, ": Name too long (cannot split)\n"},
        {trov::H_USTAR, path_of(257), false, ": Name too long (257 > 256 chars)\n"},
        {trov::H_USTAR, path_of(256), true, ": Name too long (257 > 256 chars)\n"},
        // More than prefix + name + 1: no split is tried.
        {trov::H_USTAR, path_of(255) + "/", false, ""},
        {trov::H_V7TAR, std::string(100, 'x'), false, ": Name too long (100 > 99 chars)\n"},
        {trov::H_GNUTAR, std::string(trov::MAX_NAME_LEN + 1, 'x'), false, ""},
    };
    for (const auto& r : rows) {
        int before = name_errors();
        Stored s = store(r.type, r.name, r.dir);
        EXPECT_FALSE(s.ok) << r.name.size();
        if (*r.message_tail) {
            EXPECT_EQ(s.err, r.name + r.message_tail);
        }
        // Each refused name must count exactly once.
        EXPECT_EQ(name_errors(), before + 1) << r.name.size();
    }
    // An error rule hides the report and the count.
    trov::add_error_rule_line("NAMETOOLONG *");
    int before = name_errors();
    Stored s = store(trov::H_USTAR, std::string(120, 'x'));
    // The rule silences the report, but the name is still refused.
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(name_errors(), before);
}

TEST_F(NameTest, LongNameRecordsAndPathRecords) {
    std::string n150 = std::string(150, 'g');
    Stored s = store(trov::H_GNUTAR, n150);
    ASSERT_TRUE(s.ok);
    // GNU tar format keeps the first 99 bytes in the header, and F_LONGNAME asks for a record with
    // the full name. The formats with extended headers, tested next, keep 100 bytes and ask for a
    // path record through XF_PATH.
    EXPECT_EQ(s.name, std::string(99, 'g'));
    EXPECT_EQ(s.flags, trov::F_LONGNAME);
    EXPECT_EQ(s.xflags, 0u);

    std::string n300 = std::string(300, 'h');
    for (int type : {trov::H_XUSTAR, trov::H_EXUSTAR, trov::H_PAX}) {
        s = store(type, n300);
        ASSERT_TRUE(s.ok) << type;
        EXPECT_EQ(s.name, std::string(100, 'h'));
        EXPECT_EQ(s.flags, 0u);
        EXPECT_EQ(s.xflags, trov::XF_PATH);
    }
    s = store(trov::H_XTROV, n300);
    EXPECT_EQ(s.flags, trov::F_LONGNAME);
    EXPECT_EQ(s.xflags, 0u);
    // A directory keeps its slash for the record.
    s = store(trov::H_XTROV, n300, true);
    EXPECT_EQ(s.flags, trov::F_LONGNAME | trov::F_ADDSLASH);
    // pax splits what the prefix can hold and uses a record for the rest.
    s = store(trov::H_PAX, path_of(200));
    // A slash at index 149 leaves 149 bytes for the prefix and 50 for the name, so no record is
    // needed.
    EXPECT_EQ(s.flags, trov::F_SPLIT_NAME);
    EXPECT_EQ(s.xflags, 0u);
    s = store(trov::H_PAX, std::string(2000, 'k'));
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.xflags, trov::XF_PATH);
    EXPECT_EQ(s.err, "");
}

TEST_F(NameTest, SparseMembersGiveUpThePrefix) {
    trov::set_props(trov::H_XUSTAR);
    std::string name = path_of(140);
    Member m;
    std::memcpy(m.name, name.data(), name.size());
    m.info.f_namelen = static_cast<uint32_t>(name.size());
    m.info.f_filetype = trov::F_FILE;
    trov::TCB tcb;
    std::memset(&tcb, 0, sizeof tcb);
    ASSERT_TRUE(trov::name_to_tcb(m.info, tcb));
    // The test needs a name that was really split; otherwise there would be no prefix to give up.
    ASSERT_EQ(m.info.f_flags, trov::F_SPLIT_NAME);
    // Undoes the split: the name field now holds the first 100 bytes of the whole path, the split
    // flag is cleared, and a path record carries the full name instead.
    trov::force_longname(tcb, m.info);
    EXPECT_EQ(m.info.f_flags, 0u);
    EXPECT_EQ(m.info.f_xflags, trov::XF_PATH);
    EXPECT_EQ(std::string(tcb.v7.t_name, 100), name.substr(0, 100));
    // The split at index 129 had put 129 bytes in the prefix, so this range covers all of them and
    // one more.
    for (int i = 0; i < 130; i++) ASSERT_EQ(tcb.ustar.t_prefix[i], '\0') << i;
}

}  // namespace
