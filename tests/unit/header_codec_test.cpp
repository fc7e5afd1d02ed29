// The codecs as functions of their bytes: each header type's magic rule,
// and conversion of meta members through a context over memory instead of
// the archive buffer (reading and writing), with the positions it reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/settings.h"
#include "driver/wiring.h"
#include "formats/checksum.h"
#include "formats/codec_context.h"
#include "formats/header_state.h"
#include "formats/header_types.h"
#include "formats/names.h"
#include "formats/numbers.h"
#include "formats/pax/xheader.h"
#include "formats/props.h"
#include "formats/tar/info_to_tcb.h"
#include "formats/tar/tcb_to_info.h"
#include "xheader_test_util.h"

using namespace trov;

namespace {

constexpr std::size_t BLOCK = TCB_SIZE;

// Zeroing first leaves every field not set here empty. The magic is copied as exactly eight bytes
// because it may contain NULs. No checksum is stored: callers go on changing the block and must
// write it last.
TCB header(char typeflag, uint64_t size, const char* magic8) {
    TCB tcb;
    std::memset(&tcb, 0, sizeof tcb);
    std::memcpy(tcb.v7.t_name, "f", 1);
    ulong_to_octal(tcb.v7.t_mode, 0644, 7);
    ullong_to_field(tcb.v7.t_size, size, 11, '0');
    tcb.v7.t_typeflag = typeflag;
    std::memcpy(tcb.t_block + 257, magic8, 8);
    return tcb;
}

TCB xustar_header(char typeflag, uint64_t size) {
    // The literal is split so that the escape ends at "\0"; joined, "\000" would be a single NUL
    // and the two '0' digits would be lost.
    TCB tcb = header(typeflag, size, "ustar\0" "00");
    // Four bytes, "tar" and its NUL, which fill the block up to its last byte.
    std::memcpy(tcb.t_block + 508, "tar", 4);
    return tcb;
}

// An archive in memory, read and written through the codec context.
struct MemoryArchive {
    std::string bytes;
    // Offset of the next unread byte. Only reading moves it; the put functions append to bytes and
    // leave it alone.
    std::size_t pos = 0;

    // The callbacks are static because the context carries plain function pointers, with the
    // archive passed back as an untyped pointer.
    static MemoryArchive& of(void* self) { return *static_cast<MemoryArchive*>(self); }
    static int64_t position(void* self) { return static_cast<int64_t>(of(self).pos / BLOCK); }
    // Hands out size bytes but consumes whole blocks: 9 bytes move pos by 512, and 0 bytes do not
    // move it. If the padded length is not there, it fails without copying or moving. A null
    // target skips the data.
    static bool take(void* self, char* target, int64_t size) {
        MemoryArchive& a = of(self);
        auto n = static_cast<std::size_t>(size);
        std::size_t padded = (n + BLOCK - 1) / BLOCK * BLOCK;
        // The subtraction cannot wrap, since pos grows only after this check has passed.
        if (a.bytes.size() - a.pos < padded) return false;
        if (target) std::memcpy(target, a.bytes.data() + a.pos, n);
        a.pos += padded;
        return true;
    }
    // Gives -1 both at the end of the bytes and for a refused header. The position is taken after
    // the block was consumed, so the first header is verified as block 1.
    static int next_header(void* self, TCB& tcb) {
        if (!take(self, tcb.t_block, BLOCK)) return -1;
        return verify_header(tcb, false, position(self)) ? 0 : -1;
    }
    static bool skip(void* self, int64_t size) { return take(self, nullptr, size); }
    static void skip_member(void* self, FileInfo& info) { skip(self, info.f_rsize); }
    static void put_block(void* self, const char* block) { of(self).bytes.append(block, BLOCK); }
    static void put_data(void* self, const char* data, int64_t size) {
        std::string& b = of(self).bytes;
        b.append(data, static_cast<std::size_t>(size));
        // The outer remainder adds nothing when the size is already a multiple of the block. Three
        // bytes after one header make 515, so 509 NULs follow.
        b.append((BLOCK - b.size() % BLOCK) % BLOCK, '\0');
    }

    // The order must match what CodecContext expects. The context points at this object, which
    // therefore has to outlive it and stay in place.
    CodecContext context() {
        return {this, position, next_header, take, skip, skip_member, put_block, put_data};
    }
    // The header comes by value, so the checksum goes into a copy and the caller's block is
    // unchanged. Empty data adds no block.
    void add(TCB tcb, const std::string& data = "") {
        write_checksum(tcb.t_block);
        bytes.append(tcb.t_block, BLOCK);
        put_data(this, data.data(), static_cast<int64_t>(data.size()));
    }
};

// The codecs keep settings, reader state and warnings outside their arguments, so each test starts
// from a reset state and undoes its changes afterwards.
class HeaderCodec : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = settings();
        names_init();
        xhdr_init();
        xhdr_reset_state();
        reset_header_reader();
        reset_conversion_warnings();
        set_checksum_signed(false);
        // The record only points at its names; these members give the decoder room to write them,
        // including the final NUL.
        info_.f_name = name_;
        info_.f_lname = lname_;
    }
    void TearDown() override {
        mutable_settings() = saved_;
        reset_header_reader();
        // One test switches to H_PAX, which would otherwise carry over into later tests.
        set_props(H_XTROV);
    }
    // Decodes the first header of the archive; the result and what was said.
    std::pair<int, std::string> decode(MemoryArchive& a) {
        CodecContext ctx = a.context();
        TCB tcb;
        // -2 marks a first header that was not accepted, as distinct from the -1 expected when the
        // archive ends inside meta data. Returning before the capture starts leaves no capture
        // open.
        if (a.next_header(&a, tcb) != 0) return {-2, ""};
        testing::internal::CaptureStderr();
        int r = tcb_to_info(tcb, info_, ctx);
        return {r, xhdr_test::plain(testing::internal::GetCapturedStderr())};
    }

    FileInfo info_{};
    char name_[MAX_NAME_LEN + 1] = "";
    char lname_[MAX_NAME_LEN + 1] = "";
    Settings saved_;
};

// Acceptance and complaint are separate columns because a GNU type with a foreign magic gives
// both. The remaining columns vary what else counts: H_XUSTAR passes on its two time fields
// without the mark at 508, H_EXUSTAR fails without that mark, and H_TROV needs it for version '1'
// but not for '0'.
TEST_F(HeaderCodec, EachTypeAcceptsItsOwnMagic) {
    const char* const USTAR = "ustar\0" "00";
    const char* const GNU = "ustar  \0";
    const char* const NONE = "\0\0\0\0\0\0\0\0";
    struct Case {
        int type;
        const char* magic;
        bool trov_mark, times;
        char vers;
        bool accepted, complains;
    } cases[] = {
        {H_XTROV, USTAR, true, false, 0, true, false},   {H_XTROV, USTAR, false, false, 0, false, true},
        {H_XUSTAR, USTAR, false, true, 0, true, false},  {H_EXUSTAR, USTAR, false, false, 0, false, true},
        {H_EXUSTAR, USTAR, true, false, 0, true, false}, {H_USTAR, "ustar\0  ", false, false, 0, true, false},
        {H_PAX, GNU, false, false, 0, false, true},      {H_SUNTAR, USTAR, false, false, 0, true, false},
        // A GNU header with another magic is still read, after saying so.
        {H_GNUTAR, GNU, false, false, 0, true, false},   {H_GNUTAR, USTAR, false, false, 0, true, true},
        {H_TROV, NONE, false, false, '0', true, false},  {H_TROV, NONE, false, false, '1', false, true},
        {H_TROV, NONE, true, false, '1', true, false},   {H_TAR, GNU, false, false, 0, true, false},
        {H_V7TAR, NONE, false, false, 0, true, false},
    };
    for (const Case& c : cases) {
        reset_header_reader();
        fix_hdrtype(c.type);
        TCB tcb = header('0', 0, c.magic);
        if (c.trov_mark) std::memcpy(tcb.t_block + 508, "tar", 4);
        if (c.times) {
            ulong_to_octal(tcb.t_block + 476, 1, 11);
            ulong_to_octal(tcb.t_block + 488, 2, 11);
        }
        if (c.vers) tcb.trov.t_vers = c.vers;
        // Comes after the mark, times and version are in place, because the checksum covers those
        // bytes too.
        write_checksum(tcb.t_block);
        testing::internal::CaptureStderr();
        // The 7 is just a position to recognise in the message searched for below.
        bool accepted = verify_header(tcb, false, 7);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(accepted, c.accepted) << header_type_name(c.type) << " " << c.trov_mark << c.times << c.vers;
        EXPECT_EQ(said.find("Wrong magic at: 7: ") != std::string::npos, c.complains)
            << header_type_name(c.type) << ": " << said;
    }
}

// The archive is six blocks: the 'x' header and its records, the 'L' header and its data, then the
// file header and "abc". The path has 152 bytes, more than the 100-byte name field, so it can only
// come from the record. The malformed mtime is reported but does not fail the member.
TEST_F(HeaderCodec, MetaMembersAreReadThroughTheContext) {
    fix_hdrtype(H_XUSTAR);
    const std::string path = "a/" + std::string(150, 'p');
    std::string records = xhdr_test::rec("path=" + path) + xhdr_test::rec("mtime=1.2.3");
    MemoryArchive a;
    a.add(xustar_header('x', records.size()), records);
    // The literal has seven letters, the written NUL and the implicit one, which makes the nine
    // bytes declared in the header.
    a.add(xustar_header('L', 9), std::string("ignored\0", 9));
    a.add(xustar_header('0', 3), "abc");
    auto [result, said] = decode(a);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::string(info_.f_name), path);
    EXPECT_EQ(info_.f_rsize, 3);
    // The header and data of the extended header lie before the message.
    EXPECT_EQ(said, "Bad timespec '1.2.3' for 'mtime' in extended header at 2.\n");
    // The long name after the path record is passed over; the member's
    // data is left for the caller.
    EXPECT_EQ(a.pos, 5 * BLOCK);
}

TEST_F(HeaderCodec, ArchiveEndingInsideMetaDataEndsTheMember) {
    fix_hdrtype(H_XUSTAR);
    std::string records = xhdr_test::rec("path=" + std::string(900, 'q'));
    for (char tf : {'x', 'L'}) {
        MemoryArchive a;
        a.add(xustar_header(tf, records.size()), records);
        // The records are a little over 900 bytes and need two data blocks. Cutting after 1024
        // bytes leaves the header and one of them, so the header is accepted but reading its data
        // fails.
        a.bytes.resize(2 * BLOCK);
        EXPECT_EQ(decode(a).first, -1) << tf;
    }
}

TEST_F(HeaderCodec, RecordsBeforeAHeaderAreWrittenThroughTheContext) {
    wire_header_extras();
    set_props(H_PAX);
    // The part after the only slash has 200 bytes, so splitting the name between the ustar prefix
    // and name fields cannot make it fit, and a path record is needed.
    std::string long_name = "d/" + std::string(200, 'n');
    FileInfo f{};
    f.f_name = long_name.data();
    f.f_namelen = static_cast<uint32_t>(long_name.size());
    f.f_xftype = f.f_rxftype = 1;
    f.f_mode = 0644;
    TCB tcb;
    std::memset(&tcb, 0, sizeof tcb);
    info_to_tcb(f, tcb);
    // Requests the path record explicitly, before asking whether extras are needed and writing
    // them.
    f.f_xflags |= XF_PATH;
    ASSERT_TRUE(header_needs_extras(tcb, f));
    MemoryArchive a;
    write_header_extras(f, a.context());
    // These two are ASSERTs because the checks below index into the first block and search from
    // the second.
    ASSERT_EQ(a.bytes.size() % BLOCK, 0u);
    ASSERT_GE(a.bytes.size(), 2 * BLOCK);
    // Building the string from a char pointer stops at the first NUL, so only the name field is
    // compared.
    EXPECT_EQ(std::string(a.bytes.data()), "././@PaxHeader");
    EXPECT_EQ(a.bytes[156], 'x');
    // Searching from the second block finds the record in the data rather than in the header. The
    // space before "path" ends the length prefix, and the newline shows that the name was not cut.
    EXPECT_NE(a.bytes.find(" path=" + long_name + "\n", BLOCK), std::string::npos);
}

}  // namespace
