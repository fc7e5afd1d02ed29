// Members with long names, long link targets, exact times, large ids and
// attributes written through the header writer into an archive, then read
// back by trov and listed by GNU tar and bsdtar.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "buffer_fixture.h"
#include "driver/wiring.h"
#include "formats/charset.h"
#include "formats/checksum.h"
#include "stream/data_loop.h"
#include "formats/filetypes.h"
#include "formats/header_state.h"
#include "stream/header_stream.h"
#include "formats/header_types.h"
#include "formats/names.h"
#include "formats/numbers.h"
#include "formats/pax/xheader.h"
#include "formats/pax/xheader_buffer.h"
#include "formats/pax/xheader_records.h"
#include "formats/props.h"
#include "formats/tar/info_to_tcb.h"
#include "formats/tar/longnames.h"
#include "formats/tar/tcb_to_info.h"
#include "xheader_test_util.h"

using namespace buffer_test;
using namespace std::string_literals;

namespace {

// One member to write, as put() takes it. The defaults need no extended record in pax: the ids are
// small and the time is a whole second within the octal range. An empty xattrs or acl, or fflags
// of 0, means the member has none, because put() then leaves the matching XF_ bit unset.
struct Entry {
    std::string name, lname;
    uint32_t xftype = trov::XT_FILE;
    std::string data;
    uint32_t uid = 1000, gid = 2000;
    trov::FileTime mtime{1600000000, 0};
    std::vector<std::pair<std::string, std::string>> xattrs;
    std::string acl;
    uint32_t fflags = 0;
};

// What the reader made of one member. The strings are copies, so an entry stays valid after
// read_archive() clears its name buffers and moves on.
struct Read {
    std::string name, lname;
    uint32_t xftype, uid, gid;
    trov::FileTime mtime;
    int64_t size;
    std::vector<std::pair<std::string, std::string>> xattrs;
    std::string acl;
    uint32_t fflags;
};

std::string cat(const std::string& part, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; i++) s += part;
    return s;
}

// Returns what the command printed, or an empty string if it could not be started. The exit status
// is dropped, and error output is included only when the command itself redirects it with 2>&1.
std::string output_of(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

bool have(const char* program) { return std::system((std::string("command -v ") + program + " >/dev/null").c_str()) == 0; }

class RoundTrip : public BufferTest {
protected:
    // The library keeps its format, reader and record state in process-wide variables, so each
    // test starts by resetting them after the base fixture is up.
    void SetUp() override {
        BufferTest::SetUp();
        trov::names_init();
        trov::reset_header_reader();
        trov::reset_conversion_warnings();
        trov::set_checksum_signed(false);
        trov::xhdr_init();
        trov::wire_header_extras();
        trov::xhdr_reset_state();
    }
    void TearDown() override {
        trov::reset_header_reader();
        // write_archive() leaves its format selected, so a test must not hand that choice on to
        // the next one.
        trov::set_props(trov::H_XTROV);
        BufferTest::TearDown();
    }

    // Writes one complete member: header blocks, data, then padding. The current format decides
    // which records it gets, so set_props() has to come first. A name or link target may have at
    // most MAX_NAME_LEN bytes, as it is copied unchecked into a zeroed buffer whose spare byte
    // ends the string.
    void put(const Entry& e) {
        const trov::Props& p = trov::props();
        std::vector<char> name(trov::MAX_NAME_LEN + 1), lname(trov::MAX_NAME_LEN + 1);
        std::memcpy(name.data(), e.name.data(), e.name.size());
        std::memcpy(lname.data(), e.lname.data(), e.lname.size());
        // The list borrows its pointers from the entry, so the entry must outlive the header
        // write. An item with a null name ends the list, which is also how read_archive() finds
        // the end.
        std::vector<trov::Xattr> list;
        for (const auto& x : e.xattrs) list.push_back({x.first.c_str(), x.second.data(), x.second.size()});
        list.push_back({nullptr, nullptr, 0});
        trov::FileInfo f{};
        f.f_name = name.data();
        f.f_namelen = static_cast<uint32_t>(e.name.size());
        f.f_lname = lname.data();
        f.f_lnamelen = static_cast<uint32_t>(e.lname.size());
        f.f_xftype = f.f_rxftype = e.xftype;
        f.f_filetype = trov::xftype_to_filetype(e.xftype);
        f.f_type = trov::xftype_to_modetype(e.xftype);
        f.f_mode = e.xftype == trov::XT_DIR ? 0755 : 0644;
        f.f_uid = e.uid;
        f.f_gid = e.gid;
        f.f_size = f.f_rsize = static_cast<int64_t>(e.data.size());
        f.f_mtime = f.f_atime = f.f_ctime = e.mtime;
        // The format's own set of records is the starting point. The blocks below only add bits,
        // so this assignment has to stay ahead of them.
        f.f_xflags = p.pr_xhdflags;
        if (!e.xattrs.empty()) {
            f.f_xattr = list.data();
            f.f_xflags |= trov::XF_XATTR;
        }
        if (!e.acl.empty()) {
            f.f_acl_access = e.acl.c_str();
            f.f_xflags |= trov::XF_ACL_ACCESS;
        }
        if (e.fflags) {
            f.f_fflags = e.fflags;
            f.f_xflags |= trov::XF_FFLAGS;
        }
        trov::TCB tcb;
        std::memset(&tcb, 0, sizeof tcb);
        // A failed assertion here returns from put() alone: the test is marked as failed and the
        // caller goes on with the next entry, with nothing written for this one.
        ASSERT_TRUE(trov::name_to_tcb(f, tcb)) << e.name;
        // The link name as the creation code stores it.
        std::memcpy(tcb.v7.t_linkname, e.lname.data(), std::min<size_t>(e.lname.size(), p.pr_maxslname));
        // The fixed field has taken the first pr_maxslname bytes, and a longer target must also
        // travel whole: as a linkpath record where the format has extended headers, otherwise as a
        // long-link member. A target of exactly pr_maxslname bytes fits and sets neither flag.
        if (e.lname.size() > static_cast<size_t>(p.pr_maxslname)) {
            if (p.pr_flags & trov::PR_XHDR) f.f_xflags |= trov::XF_LINKPATH;
            else f.f_flags |= trov::F_LONGLINK;
        }
        trov::info_to_tcb(f, tcb);
        trov::write_tcb(tcb, f);
        trov::write_bytes(e.data.data(), static_cast<int64_t>(e.data.size()));
        // Fills the last block up to 512 bytes: 6 bytes of data need 506 more, 1000 need 24. The
        // outer modulo turns 512 into 0, so empty or exactly filled data gets no extra block.
        trov::write_bytes(nullptr, (512 - static_cast<int64_t>(e.data.size()) % 512) % 512);
    }

    void write_archive(int type, const std::vector<Entry>& entries) {
        use_archives({"rt.tar"}, true);
        trov::set_props(type);
        start(20);
        for (const Entry& e : entries) put(e);
        trov::end_archive();
        trov::close_archive();
    }

    // Reads rt.tar back until get_tcb() reports no further header. A member that cannot be decoded
    // ends the loop early, which the callers notice because they assert the number of entries
    // first.
    std::vector<Read> read_archive() {
        trov::reset_header_reader();
        use_archives({"rt.tar"}, false);
        start(20);
        std::vector<Read> out;
        std::vector<char> name(trov::MAX_NAME_LEN + 1), lname(trov::MAX_NAME_LEN + 1);
        trov::TCB tcb;
        while (trov::get_tcb(tcb) == 0) {
            trov::FileInfo f{};
            // The buffers are shared by all members, so they are cleared each time; otherwise a
            // link target could show up again on a later member that has none.
            std::fill(name.begin(), name.end(), '\0');
            std::fill(lname.begin(), lname.end(), '\0');
            f.f_name = name.data();
            f.f_lname = lname.data();
            if (trov::tcb_to_info(tcb, f) != 0) break;
            Read r{name.data(), lname.data(), f.f_xftype, f.f_uid, f.f_gid, f.f_mtime, f.f_rsize, {}, "", f.f_fflags};
            // Values are copied by length, not as C strings, since they may hold NUL bytes, as the
            // four-byte security.capability value does.
            for (const trov::Xattr* x = f.f_xattr; x && x->name; x++) r.xattrs.emplace_back(x->name, std::string(x->value, x->value_len));
            if (f.f_acl_access) r.acl = f.f_acl_access;
            out.push_back(r);
            // The data has not been read at this point. It has to be passed over before get_tcb()
            // can find the next header.
            trov::void_file(f);
        }
        trov::close_archive();
        return out;
    }
};

// Names of every kind of length: split, path records, long-name records.
std::vector<Entry> long_names() {
    std::vector<Entry> v(5);
    v[0].name = cat("component/", 28) + "file-with-a-long-name";  // 301 bytes
    v[0].data = "hello\n";
    // A negative second with a positive fraction: both parts must come back exactly as given.
    v[0].mtime = {-2, 500000000};  // 1969, with a fraction
    v[1].name = "link";
    v[1].lname = cat("t", 150);
    v[1].xftype = trov::XT_SLINK;
    v[2].name = std::string(200, 'D');  // a directory that cannot be split
    v[2].xftype = trov::XT_DIR;
    // 47 characters but 128 bytes. The only slash leaves 120 bytes after it, too many for the
    // 100-byte name field, so a prefix split cannot help.
    v[3].name = "J\xC3\xBCrgen/" + cat("\xE2\x82\xAC", 40);
    v[3].uid = 3000000;
    // One more than seven octal digits can hold (8^7 - 1 = 2097151); the uid above is over that
    // limit too.
    v[3].gid = 2097152;
    // The seconds are 8^11, the first value that no longer fits in eleven octal digits.
    v[3].mtime = {8589934592LL, 123456789};  // after 2242
    v[4].name = cat("n", 99) + "/" + cat("m", 99);  // 199 bytes: a prefix split
    v[4].data = std::string(1000, 'z');
    return v;
}

TEST_F(RoundTrip, LongNamesInEveryFormatThatHasThem) {
    for (int type : {trov::H_PAX, trov::H_XUSTAR, trov::H_EXUSTAR, trov::H_GNUTAR, trov::H_XTROV}) {
        SCOPED_TRACE(trov::header_type_name(type));
        std::vector<Entry> in = long_names();
        write_archive(type, in);
        std::vector<Read> out = read_archive();
        ASSERT_EQ(out.size(), in.size());
        // Fractions of a second need an extended header, so formats without one are compared by
        // name, link target and size only.
        bool xhdr = trov::props_for(type).pr_flags & trov::PR_XHDR;
        for (size_t i = 0; i < in.size(); i++) {
            // put() passes a directory name without a slash, while the reader returns it with one.
            std::string want = in[i].name + (in[i].xftype == trov::XT_DIR ? "/" : "");
            EXPECT_EQ(out[i].name, want) << i;
            EXPECT_EQ(out[i].lname, in[i].lname) << i;
            EXPECT_EQ(out[i].size, static_cast<int64_t>(in[i].data.size())) << i;
            if (!xhdr) continue;
            EXPECT_EQ(out[i].mtime.sec, in[i].mtime.sec) << i;
            EXPECT_EQ(out[i].mtime.nsec, in[i].mtime.nsec) << i;
            EXPECT_EQ(out[i].uid, in[i].uid) << i;
            EXPECT_EQ(out[i].gid, in[i].gid) << i;
        }
        if (type == trov::H_GNUTAR || type == trov::H_PAX) {
            // The peers list them under the same names.
            std::string names;
            for (const Entry& e : in) names += e.name + (e.xftype == trov::XT_DIR ? "/" : "") + "\n";
            if (have("tar")) {
                EXPECT_EQ(output_of("tar -tf " + path("rt.tar") + " 2>&1"), names);
            }
            if (have("bsdtar")) {
                EXPECT_EQ(output_of("bsdtar -tf " + path("rt.tar") + " 2>&1"), names);
            }
        }
    }
}

TEST_F(RoundTrip, AttributesAclsAndFlagsInExustar) {
    Entry e;
    e.name = "attributed";
    e.data = "abc";
    // The values cover a newline and '=' inside the text, NUL bytes, and an empty value that must
    // still come back as an attribute. The names try '=' and '%', since '=' is also what ends a
    // record's keyword.
    e.xattrs = {{"user.comment", "x\ny=z"}, {"security.capability", std::string("\x01\0\0\x02", 4)}, {"user.empty", ""},
                {"user.a=b%", "v=1"}, {"user.50%", "p"}, {"user.x%25y", "q"}};
    e.acl = "user::rw-,user:nobody:r--:65534,group::r--,mask::r--,other::---";
    e.fflags = 0x40 | 0x80;  // no-dump, no-atime
    write_archive(trov::H_EXUSTAR, {e});
    std::vector<Read> out = read_archive();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].xattrs, e.xattrs);
    // The names with '=' or an escape-like "%25" went the URL-encoded way,
    // the others as they are.
    std::string a = read_file(path("rt.tar"));
    // In the name '=' becomes %3D and '%' becomes %25, and the value "v=1" is base64 "dj0x".
    EXPECT_NE(a.find("LIBARCHIVE.xattr.user.a%3Db%25=dj0x\n"), std::string::npos);
    EXPECT_NE(a.find("LIBARCHIVE.xattr.user.x%2525y=cQ==\n"), std::string::npos);
    // No two hex digits follow this '%', so it cannot be taken for an escape and the name stays
    // plain.
    EXPECT_NE(a.find("SCHILY.xattr.user.50%=p\n"), std::string::npos);
    EXPECT_EQ(a.find("VELKOR."), std::string::npos);
    if (have("bsdtar")) {
        // bsdtar reads the encoded one back too.
        std::string dump = output_of("cd " + dir_ + " && mkdir -p bx && bsdtar --xattrs -xf rt.tar -C bx 2>/dev/null; "
                                     "getfattr --absolute-names -n 'user.a=b%' --only-values bx/attributed 2>&1");
        // File systems without user attributes cannot keep the value, so the comparison is skipped
        // there.
        if (dump.find("Operation not supported") == std::string::npos) {
            EXPECT_EQ(dump, "v=1");
        }
    }
    EXPECT_EQ(out[0].acl, e.acl);
    EXPECT_EQ(out[0].fflags, e.fflags);
    // pax carries none of these: its records are the POSIX ones only.
    write_archive(trov::H_PAX, {e});
    out = read_archive();
    ASSERT_EQ(out.size(), 1u);
    // put() sets the attribute and ACL bits for pax as well, so this shows that the format, not
    // the caller, keeps them out.
    EXPECT_TRUE(out[0].xattrs.empty());
    EXPECT_EQ(out[0].acl, "");
}

TEST_F(RoundTrip, MetaMembersByteByByte) {
    Entry dir;
    dir.name = std::string(150, 'q');
    dir.xftype = trov::XT_DIR;
    Entry file;
    file.name = std::string(120, 'p');
    write_archive(trov::H_GNUTAR, {dir});
    std::string a = read_file(path("rt.tar"));
    // Guards the fixed offsets below: the long-name header at 0, its data at 512 and the
    // directory's own header at 1024.
    ASSERT_GE(a.size(), 2048u);
    // A long-name record with the directory's slash in its data.
    EXPECT_EQ(std::string(a.data(), 13), "././@LongName");
    EXPECT_EQ(a[156], 'L');
    EXPECT_EQ(std::string(a.data() + 100, 8), "   600 "s + '\0');
    // 150 letters, the slash and a closing NUL.
    EXPECT_EQ(trov::field_to_ullong(a.data() + 124, 12), 152u);
    EXPECT_TRUE(trov::checksum_ok(a.data()));
    EXPECT_EQ(a.substr(512, 152), std::string(150, 'q') + "/" + std::string(1, '\0'));
    EXPECT_EQ(a.substr(1024, 99), std::string(99, 'q'));
    EXPECT_EQ(a[1024 + 156], '5');

    write_archive(trov::H_PAX, {file});
    a = read_file(path("rt.tar"));
    EXPECT_EQ(std::string(a.data(), 15), "././@PaxHeader"s + '\0');
    EXPECT_EQ(a[156], 'x');
    EXPECT_EQ(std::string(a.data() + 100, 8), "0000600 ");
    EXPECT_EQ(std::string(a.data() + 257, 8), "ustar"s + '\0' + "00");
    EXPECT_TRUE(trov::checksum_ok(a.data()));
    uint64_t size = trov::field_to_ullong(a.data() + 124, 12);
    std::string records = a.substr(512, size);
    // The whole text is compared, so an extra record or another order fails too. Each time record
    // is 30 bytes and the path record 130, 220 in all, which leaves 292 zero bytes to check in the
    // block.
    EXPECT_EQ(records, xhdr_test::rec("atime=1600000000.000000000") + xhdr_test::rec("ctime=1600000000.000000000") +
                           xhdr_test::rec("mtime=1600000000.000000000") + xhdr_test::rec("path=" + file.name));
    EXPECT_EQ(a.substr(512 + size, 512 - size % 512), std::string(512 - size % 512, '\0'));
}

TEST_F(RoundTrip, FormatsWithoutExtendedHeadersKeepTheirLongNames) {
    Entry e;
    e.name = std::string(150, 'w');
    e.fflags = 0x40;  // asks for a record xtrov cannot write
    write_archive(trov::H_XTROV, {e});
    std::string a = read_file(path("rt.tar"));
    EXPECT_EQ(a[156], 'L');
    // The long name with its NUL fits in one block, so the real header is the third. The
    // unwritable flag record must not take the place of the long-name member.
    EXPECT_EQ(a[512 + 512 + 156], '0');
    std::vector<Read> out = read_archive();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, e.name);
}

// Does the steps of write_archive() by hand, because the global record has to be queued after the
// format is set and before the first member is written.
TEST_F(RoundTrip, PendingGlobalHeaderComesFirst) {
    use_archives({"rt.tar"}, true);
    trov::set_props(trov::H_EXUSTAR);
    start(20);
    trov::xhdr_add_string("comment", "volume", -1, 0);
    trov::xhdr_mark_global_pending();
    Entry e;
    e.name = "member";
    put(e);
    // Writing the first member has used up the pending header, so a second member would not repeat
    // it.
    EXPECT_FALSE(trov::xhdr_global_pending());
    trov::end_archive();
    trov::close_archive();
    std::string a = read_file(path("rt.tar"));
    EXPECT_EQ(a[156], 'g');
    // The length counts itself: two digits, a space, 14 bytes of text and the newline make 18.
    EXPECT_EQ(a.substr(512, 18), "18 comment=volume\n");
    EXPECT_EQ(a[1024 + 156], 'x');
    std::vector<Read> out = read_archive();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, "member");
}

TEST_F(RoundTrip, TimesOutsideTheOctalFieldGetARecord) {
    Entry before, after, plain;
    before.name = "before-1970";
    before.mtime = {-86400, 0};
    after.name = "after-2242";
    after.mtime = {8589934592LL, 0};
    plain.name = "plain";
    write_archive(trov::H_PAX, {before, after, plain});
    std::string a = read_file(path("rt.tar"));
    EXPECT_EQ(a[156], 'x');
    // The full record is 26 bytes long; the 22 compared here reach the sixth decimal.
    EXPECT_EQ(a.substr(512, 22), xhdr_test::rec("mtime=-86400.000000000").substr(0, 22));
    std::vector<Read> out = read_archive();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].mtime.sec, -86400);
    EXPECT_EQ(out[1].mtime.sec, 8589934592LL);
    EXPECT_EQ(out[2].mtime.sec, 1600000000);
    // Only the members that need one have an extended header.
    size_t headers = 0;
    // Looks at every block, not just known headers. The checksum test keeps a block of records or
    // data that happens to have an 'x' at byte 156 from being counted.
    for (size_t at = 0; at + 512 <= a.size(); at += 512)
        if (a[at + 156] == 'x' && trov::checksum_ok(a.data() + at)) headers++;
    EXPECT_EQ(headers, 2u);
}

TEST_F(RoundTrip, InvalidUtf8NamesTravelAsBinary) {
    trov::set_local_charset(trov::Charset::utf8);
    Entry e;
    // The bytes FF and FE never occur in UTF-8. At 127 bytes and without a slash, the name cannot
    // fit the header fields, so it has to go into a path record, where the charset matters.
    e.name = "bad-\xFF\xFE-" + std::string(120, 'b');
    write_archive(trov::H_PAX, {e});
    std::string a = read_file(path("rt.tar"));
    EXPECT_NE(a.find("hdrcharset=BINARY\n"), std::string::npos);
    std::vector<Read> out = read_archive();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, e.name);
}

}  // namespace
