// Header conversion both ways: a record written with info_to_tcb for every
// tar format, detected and read back with tcb_to_info, and the number rules
// of both directions.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "base/settings.h"
#include "formats/checksum.h"
#include "formats/fileinfo.h"
#include "formats/filetypes.h"
#include "formats/header_state.h"
#include "formats/header_types.h"
#include "formats/names.h"
#include "formats/numbers.h"
#include "formats/props.h"
#include "formats/tar/header_detect.h"
#include "formats/tar/info_to_tcb.h"
#include "formats/tar/tcb_to_info.h"
#include "stream/header_stream.h"

using namespace trov;

namespace {

// The fakes know one user, 1000 "alice", and one group, 2000 "staff", so the results do not depend
// on the accounts of the machine that runs the tests.
bool fake_user_name(uint32_t uid, char* out, std::size_t size) {
    if (uid != 1000) return false;
    std::snprintf(out, size, "alice");
    return true;
}
bool fake_group_name(uint32_t gid, char* out, std::size_t size) {
    if (gid != 2000) return false;
    std::snprintf(out, size, "staff");
    return true;
}
int g_nobody_asked = 0;  // lookups of "nobody", user or group
bool fake_user_id(const char* name, uint32_t* uid) {
    // Counted before the comparison below turns the name down: "nobody" is recorded as asked for,
    // yet not found.
    if (std::strcmp(name, "nobody") == 0) g_nobody_asked++;
    if (std::strcmp(name, "alice") != 0) return false;
    *uid = 1000;
    return true;
}
bool fake_group_id(const char* name, uint32_t* gid) {
    if (std::strcmp(name, "nobody") == 0) g_nobody_asked++;
    if (std::strcmp(name, "staff") != 0) return false;
    *gid = 2000;
    return true;
}
// The order matters: the user and group functions have the same signatures, so a swapped pair
// would still compile and give names and ids of the wrong kind.
const NameDatabase fake_db = {fake_user_name, fake_group_name, fake_user_id, fake_group_id};

// Gives the tests a write and a read step around one header block. A test may change bytes of the
// block in between, as another archiver would have written them. Settings, name database and
// reader state are global, so they are set up and put back around each test.
class Conversion : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = settings();
        set_name_database(fake_db);
        // Runs with the fake database already in place, so that nothing is set up from the
        // system's accounts.
        names_init();
        reset_header_reader();
        reset_conversion_warnings();
        set_checksum_signed(false);
        // The reader's output record needs room for names from its owner; these arrays live as
        // long as the fixture, so a returned out_ stays readable until the test ends.
        out_.f_name = name_;
        out_.f_lname = lname_;
    }
    void TearDown() override {
        mutable_settings() = saved_;
        set_name_database(system_name_database());
        reset_header_reader();
        // write leaves the props at the last type it was given; this puts them at one fixed format
        // whatever the test used.
        set_props(H_XTROV);
    }

    // Writes `in` as a header of `type` with the given name fields.
    TCB write(int type, FileInfo& in, const char* name, const char* lname = "") {
        // The props are global and describe the format being written, so they have to be chosen
        // before info_to_tcb runs.
        set_props(type);
        TCB tcb;
        // The zeroed block also terminates the names: the copies below leave out the final NUL.
        std::memset(&tcb, 0, sizeof tcb);
        std::memcpy(tcb.v7.t_name, name, std::strlen(name));
        std::memcpy(tcb.v7.t_linkname, lname, std::strlen(lname));
        // Changes `in` as well as the block: the XF_ flags for values that need an extended header
        // are left in f_xflags, where the tests look for them.
        info_to_tcb(in, tcb);
        // Comes last because the checksum covers the whole block; a test that edits a field later
        // writes it again.
        write_checksum(tcb.t_block);
        return tcb;
    }
    // Reads the header as an archive of `type` would be read.
    FileInfo& read(int type, TCB& tcb) {
        reset_header_reader();
        // Fixes the format instead of detecting it, so the same bytes can be read as different
        // types, and types that detection cannot tell apart can each be read as themselves.
        archive_type_known(type);
        std::memset(name_, 0, sizeof name_);
        std::memset(lname_, 0, sizeof lname_);
        EXPECT_EQ(tcb_to_info(tcb, out_), 0);
        return out_;
    }

    // Shared by all reads of a test: read returns a reference to it, so a second read also changes
    // what an earlier reference shows. Compare the first result before reading again.
    FileInfo out_{};
    char name_[MAX_NAME_LEN + 1];
    char lname_[MAX_NAME_LEN + 1];
    Settings saved_;
};

// One file type to store. The size is nonzero just for the two kinds that carry data, regular and
// contiguous, and lname is set just for the two kinds of link.
struct Kind {
    const char* label;
    uint32_t xftype;
    int mode;
    int64_t size;
    const char* lname;
};

constexpr Kind kinds[] = {
    {"regular", XT_FILE, 0644, 1234, ""},   {"directory", XT_DIR, 0755, 0, ""},
    {"symlink", XT_SLINK, 0777, 0, "target"}, {"hardlink", XT_LINK, 0644, 0, "first"},
    {"fifo", XT_FIFO, 0600, 0, ""},         {"chardev", XT_CHR, 0620, 0, ""},
    {"contiguous", XT_CONT, 04755, 77, ""},
};

// What a format keeps of a member. `detected` is the type recognised from the header bytes alone;
// it differs from `type` where the header has no mark of its own, as with H_V7TAR, found as H_TAR,
// or H_PAX and H_SUNTAR, found as H_USTAR.
struct Format {
    int type;
    int detected;
    bool names;   // user and group names in the header
    bool times;   // access and change times in the header
    bool devices; // device numbers in the header
};

constexpr Format formats[] = {
    {H_V7TAR, H_TAR, false, false, false},   {H_TAR, H_TAR, false, false, false},
    {H_TROV, H_TROV, true, true, true},      {H_GNUTAR, H_GNUTAR, true, true, true},
    {H_USTAR, H_USTAR, true, false, true},   {H_XTROV, H_XTROV, true, true, true},
    {H_XUSTAR, H_XUSTAR, true, true, true},  {H_EXUSTAR, H_XUSTAR, true, true, true},
    {H_PAX, H_USTAR, true, false, true},     {H_SUNTAR, H_USTAR, true, false, true},
};

TEST_F(Conversion, RoundTripEveryFormatAndFileType) {
    for (const Format& f : formats) {
        for (const Kind& k : kinds) {
            // A format without a typeflag for this kind cannot store it, so the pair is left out.
            if (!props_for(f.type).pr_xftypetab[k.xftype]) continue;
            SCOPED_TRACE(std::string(header_type_name(f.type)) + " " + k.label);
            FileInfo in{};
            in.f_xftype = k.xftype;
            in.f_filetype = xftype_to_filetype(k.xftype);
            in.f_type = xftype_to_modetype(k.xftype);
            in.f_mode = k.mode;
            in.f_uid = 1000;
            in.f_gid = 2000;
            in.f_size = in.f_rsize = k.size;
            in.f_mtime = {1600000000, 0};
            in.f_atime = {1600000100, 0};
            in.f_ctime = {1600000200, 0};
            in.f_rdevmaj = k.xftype == XT_CHR ? 8 : 0;
            in.f_rdevmin = k.xftype == XT_CHR ? 17 : 0;
            // The same device in its packed form, with eight minor bits: 8 * 256 + 17 = 2065. The
            // separate numbers and this one have to agree, since formats may store either.
            in.f_rdev = k.xftype == XT_CHR ? (8u << 8) | 17u : 0;
            TCB tcb = write(f.type, in, "dir/member", k.lname);
            EXPECT_EQ(get_hdrtype(tcb, false, 0), f.detected);
            FileInfo& out = read(f.type, tcb);

            EXPECT_STREQ(out.f_name, "dir/member");
            EXPECT_STREQ(out.f_lname, k.lname);
            EXPECT_EQ(out.f_mode, k.mode);
            EXPECT_EQ(out.f_uid, 1000u);
            EXPECT_EQ(out.f_gid, 2000u);
            EXPECT_EQ(out.f_mtime.sec, 1600000000);
            // Without fields of their own the access and change times are read as the modification
            // time, 1600000000.
            EXPECT_EQ(out.f_atime.sec, f.times ? 1600000100 : 1600000000);
            EXPECT_EQ(out.f_ctime.sec, f.times ? 1600000200 : 1600000000);
            EXPECT_EQ(out.f_size, k.size);
            // f_rsize counts the data that follows the header in the archive, so it is zero for
            // kinds without data.
            bool data = k.xftype == XT_FILE || k.xftype == XT_CONT;
            EXPECT_EQ(out.f_rsize, data ? k.size : 0);
            EXPECT_EQ(out.f_xftype, k.xftype);
            EXPECT_EQ(out.f_rxftype, k.xftype);
            EXPECT_EQ(out.f_typeflag, xftype_to_typeflag(k.xftype));
            if (f.names) {
                ASSERT_NE(out.f_uname, nullptr);
                // The length is bounded by f_umaxlen because the name is read where it stands in a
                // fixed-width field and need not end in a NUL.
                EXPECT_EQ(std::string(out.f_uname, strnlen(out.f_uname, out.f_umaxlen)), "alice");
                EXPECT_EQ(std::string(out.f_gname, strnlen(out.f_gname, out.f_gmaxlen)), "staff");
            } else {
                EXPECT_EQ(out.f_uname, nullptr);
                EXPECT_EQ(out.f_gname, nullptr);
            }
            if (f.devices && k.xftype == XT_CHR) {
                EXPECT_EQ(out.f_rdevmaj, 8u);
                EXPECT_EQ(out.f_rdevmin, 17u);
            }
            EXPECT_EQ(out.f_flags & (F_BAD_META | F_BAD_SIZE), 0u);
        }
    }
}

TEST_F(Conversion, OldTarClassesFollowTheTypeflagOnly) {
    FileInfo in{};
    // f_type and f_filetype stay zero, so the symlink class read back can come from nothing but
    // the typeflag.
    in.f_xftype = XT_SLINK;
    in.f_mode = 0777;
    TCB tcb = write(H_TAR, in, "l", "t");
    FileInfo& out = read(H_TAR, tcb);
    EXPECT_EQ(out.f_filetype, F_SLINK);
    EXPECT_EQ(out.f_type, 0xA000);
    // A name ending in '/' is a directory without data, whatever the flag.
    TCB dir = write(H_TAR, in, "d/");
    // The block now claims to be an old-style regular file of 100 bytes. The slash has to win: the
    // flag reads as '5' and no data is expected, or the reader would skip over the next header.
    dir.v7.t_typeflag = '\0';
    ulong_to_octal(dir.v7.t_size, 100, 11, ' ');
    write_checksum(dir.t_block);
    FileInfo& d = read(H_TAR, dir);
    EXPECT_EQ(d.f_filetype, F_DIR);
    EXPECT_EQ(d.f_xftype, XT_DIR);
    EXPECT_EQ(d.f_typeflag, '5');
    EXPECT_EQ(d.f_rsize, 0);
}

// Beyond its digits a number goes to the extended header (the field holding
// the nearest value it can), else to base-256, else the member is unfit.
TEST_F(Conversion, IdsAndTimesBeyondTheirFields) {
    // The trace prints the field as its number here: 0 for UID up to 3 for ATIME.
    enum Field { UID, GID, MTIME, ATIME };
    struct Case {
        int type;
        Field field;
        int64_t value;
        bool base256;
        uint32_t xflags;
        int64_t reads;  // what the header alone reads back as
        const char* unfit;
    };
    // 2^33, or 8589934592, is the first time that 11 octal digits cannot hold; they end at
    // 0x1FFFFFFFF.
    const int64_t big_time = 0x200000000LL;
    // The id limits follow from the digits: six octal digits end at 0x3FFFF for H_V7TAR and H_TAR,
    // seven at 0x1FFFFF for H_USTAR. So uid 262144 in H_V7TAR is stored as 262143 and reported
    // unfit. A negative time has 0 as its nearest value.
    const Case cases[] = {
        {H_V7TAR, UID, 0x3FFFF, false, 0, 0x3FFFF, ""},
        {H_V7TAR, UID, 0x40000, false, 0, 0x3FFFF, "uid 262144"},
        {H_TAR, GID, 300001, false, 0, 0x3FFFF, "gid 300001"},
        {H_USTAR, UID, 0x1FFFFF, false, 0, 0x1FFFFF, ""},
        {H_USTAR, UID, 0x200001, false, 0, 0x1FFFFF, "uid 2097153"},
        {H_TROV, UID, 300000, true, 0, 300000, ""},
        {H_GNUTAR, GID, 300001, true, 0, 300001, ""},
        {H_XTROV, UID, 0x200001, true, 0, 0x200001, ""},
        {H_XUSTAR, UID, 0x200001, false, XF_UID, 0x1FFFFF, ""},
        {H_PAX, GID, 0xFFFFFFFF, false, XF_GID, 0x1FFFFF, ""},
        {H_USTAR, MTIME, 5000000000LL, false, 0, 5000000000LL, ""},  // the whole 11 digits
        {H_V7TAR, MTIME, 0x1FFFFFFFFLL, false, 0, 0x1FFFFFFFFLL, ""},
        {H_USTAR, MTIME, big_time, false, 0, 0x1FFFFFFFFLL, "mtime 8589934592"},
        {H_TAR, MTIME, -1, false, 0, 0, "mtime -1"},
        {H_XTROV, MTIME, big_time, true, 0, big_time, ""},
        {H_XTROV, MTIME, -315619200, true, 0, -315619200, ""},
        {H_TROV, MTIME, -1, true, 0, -1, ""},
        {H_GNUTAR, MTIME, 10000000000LL, true, 0, 10000000000LL, ""},
        {H_PAX, MTIME, big_time, false, XF_MTIME, 0x1FFFFFFFFLL, ""},
        {H_SUNTAR, MTIME, -5, false, XF_MTIME, 0, ""},
        {H_XUSTAR, MTIME, -5, false, XF_MTIME, 0, ""},
        {H_XTROV, ATIME, -100, true, 0, -100, ""},
        {H_GNUTAR, ATIME, big_time, true, 0, big_time, ""},
        {H_TROV, ATIME, big_time, true, 0, big_time, ""},
        {H_XUSTAR, ATIME, big_time, false, XF_ATIME, 0x1FFFFFFFFLL, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(header_type_name(c.type)) + " field " + std::to_string(c.field) + " " +
                     std::to_string(c.value));
        FileInfo in{};
        in.f_xftype = XT_FILE;
        in.f_mode = 0644;
        // All three times are small, and the ids stay zero, so the field under test is the one
        // value that can be out of range.
        in.f_mtime.sec = in.f_atime.sec = in.f_ctime.sec = 1000;
        if (c.field == UID) in.f_uid = static_cast<uint32_t>(c.value);
        if (c.field == GID) in.f_gid = static_cast<uint32_t>(c.value);
        if (c.field == MTIME) in.f_mtime.sec = c.value;
        if (c.field == ATIME) in.f_atime.sec = c.value;
        TCB tcb = write(c.type, in, "f");
        // Empty also when the value went to base-256 or to the extended header; text appears just
        // when the format offers neither.
        EXPECT_EQ(unfit_numbers(in), c.unfit);
        EXPECT_EQ(in.f_xflags & (XF_UID | XF_GID | XF_MTIME | XF_ATIME), c.xflags);
        // The access time lies at a different place in each layout. The last choice serves H_XTROV
        // and H_XUSTAR; no ATIME row uses a format without the field.
        const char* atime = c.type == H_GNUTAR ? tcb.gnu.t_atime : c.type == H_TROV ? tcb.trov.t_atime : tcb.xtrov.t_atime;
        const char* field = c.field == UID ? tcb.v7.t_uid : c.field == GID ? tcb.v7.t_gid
                            : c.field == MTIME ? tcb.v7.t_mtime : atime;
        // Octal digits are ASCII and leave the top bit clear, so a set top bit in the first byte
        // marks base-256. It is set for negative numbers too, whose leading bytes are 0xFF.
        EXPECT_EQ((field[0] & 0x80) != 0, c.base256);
        FileInfo& out = read(c.type, tcb);
        int64_t got = c.field == UID ? out.f_uid : c.field == GID ? out.f_gid
                      : c.field == MTIME ? out.f_mtime.sec : out.f_atime.sec;
        EXPECT_EQ(got, c.reads);
    }
}

TEST_F(Conversion, SizesByMagnitude) {
    struct Case {
        int type;
        uint64_t size;
        bool base256;
        uint32_t xflags;
        uint64_t field;  // what the field reads back as
    };
    // Unlike an id, a size too large for its field is written as 0, not as the nearest value.
    // H_XUSTAR uses both ways at once: base-256 in the field and XF_SIZE for the extended header.
    const Case cases[] = {
        {H_USTAR, 0x7FFFFFFF, false, 0, 0x7FFFFFFF},
        {H_USTAR, 0xC0000000, false, 0, 0xC0000000},  // 64-bit octal from 2 GiB on
        {H_USTAR, 0x1FFFFFFFF, false, 0, 0x1FFFFFFFF},
        {H_USTAR, 0x200000000, false, 0, 0},           // no base-256, no extended header
        {H_PAX, 0x200000000, false, XF_SIZE, 0},
        {H_GNUTAR, 0x200000000, true, 0, 0x200000000},
        {H_XUSTAR, 0x300000001, true, XF_SIZE, 0x300000001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(header_type_name(c.type)) + " " + std::to_string(c.size));
        FileInfo in{};
        in.f_xftype = XT_FILE;
        in.f_size = in.f_rsize = static_cast<int64_t>(c.size);
        TCB tcb = write(c.type, in, "big");
        EXPECT_EQ((tcb.v7.t_size[0] & 0x80) != 0, c.base256);
        EXPECT_EQ(in.f_xflags & XF_SIZE, c.xflags);
        EXPECT_EQ(field_to_ullong(tcb.v7.t_size, 12), c.field);
        // In base-256 the twelfth byte belongs to the number, so 0x300000001 ends in 1; in octal
        // it is the blank after the 11 digits.
        EXPECT_EQ(tcb.v7.t_size[11], c.base256 ? static_cast<char>(c.size & 0xFF) : ' ');
    }
}

TEST_F(Conversion, DeviceMinorsBeyondSevenDigits) {
    FileInfo in{};
    in.f_xftype = XT_CHR;
    in.f_rdevmaj = 3;
    // 0x300000 is 14000000 in octal, eight digits, one more than the field holds beside its
    // terminator.
    in.f_rdevmin = 0x300000;
    TCB b = write(H_XUSTAR, in, "dev");
    EXPECT_TRUE(in.f_xflags & XF_DEVMINOR);
    EXPECT_EQ(base256_to_ulong(b.ustar.t_devminor, 7), 0x300000u);
    EXPECT_EQ(static_cast<unsigned char>(b.ustar.t_devminor[0]), 0x80);

    // With hpdev the digits may take all eight bytes of the field, so H_USTAR can hold this number
    // without base-256.
    mutable_settings().metadata.hpdev = 1;
    FileInfo hp{};
    hp.f_xftype = XT_CHR;
    hp.f_rdevmin = 0x300000;
    TCB h = write(H_USTAR, hp, "dev");
    EXPECT_EQ(std::string(h.ustar.t_devminor, 8), "14000000");
    // The prefix begins right after the minor number. A blank left there would be taken as the
    // start of a path prefix for the name.
    EXPECT_EQ(h.ustar.t_prefix[0], '\0');  // the writer's blank did not stay there
}

TEST_F(Conversion, FormatMarks) {
    FileInfo in{};
    in.f_xftype = XT_FILE;
    TCB x = write(H_XTROV, in, "f");
    // Four bytes are compared, so the NUL after "tar" is part of the mark, which fills the end of
    // the 512-byte block.
    EXPECT_EQ(std::memcmp(x.t_block + 508, "tar", 4), 0);
    EXPECT_EQ(x.t_block[475], '\0');
    // The literal is split because "\000" would be read as a single octal escape. The eight bytes
    // are the magic with its NUL, then the version "00".
    EXPECT_EQ(std::memcmp(x.ustar.t_magic, "ustar\0" "00", 8), 0);
    TCB g = write(H_GNUTAR, in, "f");
    EXPECT_EQ(std::memcmp(g.gnu.t_magic, "ustar  ", 8), 0);
    EXPECT_EQ(g.gnu.t_devmajor[0], '\0');  // device fields only for devices
    TCB o = write(H_TROV, in, "f");
    EXPECT_EQ(o.trov.t_vers, '1');
    // '@' plus the number of minor bits; a bare '@' stands for no count, as OldTrovMinorBits shows
    // with '@' + 10.
    EXPECT_EQ(o.trov.t_devminorbits, '@');
    mutable_settings().metadata.numeric = 1;
    FileInfo n{};
    n.f_xftype = XT_FILE;
    // 1000 would give "alice" from the fake database, so the empty field shows that numeric
    // suppressed the lookup.
    n.f_uid = 1000;
    TCB u = write(H_USTAR, n, "f");
    EXPECT_EQ(u.ustar.t_uname[0], '\0');
    EXPECT_EQ(n.f_uname, nullptr);
}

// Headers whose ids and names are fine never ask the system for "nobody":
// that lookup may load the name service and cost more than a small run.
TEST_F(Conversion, NobodyIsLookedUpOnlyForAnIdThatNeedsIt) {
    FileInfo in{};
    in.f_xftype = XT_FILE;
    in.f_mode = 0644;
    in.f_uid = 1000;
    in.f_gid = 2000;
    // Other tests in the same process add to this counter.
    g_nobody_asked = 0;
    for (int type : {H_V7TAR, H_USTAR, H_GNUTAR}) {
        TCB tcb = write(type, in, "f");
        read(type, tcb);
    }
    EXPECT_EQ(g_nobody_asked, 0);
    TCB tcb = write(H_USTAR, in, "f");
    std::memset(tcb.v7.t_gid, 0, 8);
    // 0x100000001 does not fit a 32-bit gid, and with the group name cleared below nothing else
    // can supply one, so the reader has to fall back to nobody.
    ullong_to_base256(tcb.v7.t_gid, 0x100000001ULL, 7);
    std::memset(tcb.ustar.t_gname, 0, 32);
    write_checksum(tcb.t_block);
    EXPECT_EQ(read(H_USTAR, tcb).f_flags & F_BAD_GID, F_BAD_GID);
    EXPECT_GT(g_nobody_asked, 0);
}

TEST_F(Conversion, NumbersOtherArchiversWrite) {
    FileInfo in{};
    in.f_xftype = XT_FILE;
    in.f_mode = 06755;
    // Both set-id bits are on, so that the loss of one can be told from the loss of both: 06755
    // without 02000 is 04755.
    in.f_uid = 1000;
    TCB tcb = write(H_USTAR, in, "f");
    // uid 3000000 in base-256, gid beyond 32 bits, a time before 1970.
    std::memset(tcb.v7.t_uid, 0, 8);
    ulong_to_base256(tcb.v7.t_uid, 3000000, 7);
    std::memset(tcb.v7.t_gid, 0, 8);
    ullong_to_base256(tcb.v7.t_gid, 0x100000001ULL, 7);
    // Negative base-256 is two's complement: all bytes 0xFF is -1, and 0x9C in the last byte is
    // 156 - 256 = -100.
    std::memset(tcb.v7.t_mtime, 0xFF, 12);
    tcb.v7.t_mtime[11] = static_cast<char>(0x9C);  // -100
    write_checksum(tcb.t_block);
    std::memset(tcb.ustar.t_gname, 0, 32);
    write_checksum(tcb.t_block);
    FileInfo& out = read(H_USTAR, tcb);
    EXPECT_EQ(out.f_uid, 1000u);  // the name in the header wins
    EXPECT_EQ(out.f_gid, nobody_gid());
    EXPECT_TRUE(out.f_flags & F_BAD_GID);
    EXPECT_EQ(out.f_mode, 04755);  // set-group-id dropped with the bad gid
    EXPECT_EQ(out.f_mtime.sec, -100);

    // The same block again, now with names ignored: the uid is the 3000000 from the field instead
    // of alice's 1000.
    mutable_settings().metadata.numeric = 1;
    FileInfo& numeric = read(H_USTAR, tcb);
    EXPECT_EQ(numeric.f_uid, 3000000u);

    // Octal times beyond 32 bits (GNU tar writes them up to 11 digits).
    ullong_to_octal(tcb.v7.t_mtime, 0x1FFFFFFFFULL, 11, '0');
    write_checksum(tcb.t_block);
    EXPECT_EQ(read(H_USTAR, tcb).f_mtime.sec, 0x1FFFFFFFFLL);
}

TEST_F(Conversion, SizeOutOfRangeIsKeptAside) {
    FileInfo in{};
    in.f_xftype = XT_FILE;
    TCB tcb = write(H_GNUTAR, in, "f");
    std::memset(tcb.v7.t_size, 0, 12);
    tcb.v7.t_size[0] = static_cast<char>(0x80);
    // Byte 0 holds the mark and bytes 4 to 11 the low 64 bits, so a 1 in byte 3 stands for 2^64.
    tcb.v7.t_size[3] = 1;  // beyond 64 bits
    write_checksum(tcb.t_block);
    FileInfo& out = read(H_GNUTAR, tcb);
    EXPECT_EQ(out.f_rsize, 0);
    EXPECT_EQ(out.f_flags & (F_BAD_SIZE | F_BAD_META), F_BAD_SIZE | F_BAD_META);
    // The size is clamped to the largest signed value here, while f_rsize stays 0 so that no data
    // is read on the strength of it.
    EXPECT_EQ(out.f_xsize, INT64_MAX);
}

TEST_F(Conversion, OldTrovMinorBits) {
    FileInfo in{};
    in.f_xftype = XT_CHR;
    in.f_type = 0x2000;
    in.f_filetype = F_SPECIAL;
    // 5 * 1024 + 9 = 5129. Split at the usual eight bits it would give major 20, so the 5 expected
    // below shows that the count of ten set in the header is used.
    in.f_rdev = (5u << 10) | 9u;
    TCB tcb = write(H_TROV, in, "dev");
    tcb.trov.t_devminorbits = '@' + 10;
    write_checksum(tcb.t_block);
    FileInfo& out = read(H_TROV, tcb);
    EXPECT_EQ(out.f_rdevmaj, 5u);
    EXPECT_EQ(out.f_rdevmin, 9u);
    EXPECT_EQ(out.f_xftype, XT_CHR);
    // The oldest headers (version '0') read as old tar.
    tcb.trov.t_vers = '0';
    write_checksum(tcb.t_block);
    // Old tar has no device fields, so the numbers still in the block are not looked at and the
    // major reads as 0.
    EXPECT_EQ(read(H_TROV, tcb).f_rdevmaj, 0u);
    EXPECT_EQ(archive_version(), '0');
}

TEST_F(Conversion, VendorTypeflagsDependOnTheFormat) {
    FileInfo in{};
    in.f_xftype = XT_FILE;
    TCB tcb = write(H_USTAR, in, "s");
    tcb.v7.t_typeflag = 'S';
    write_checksum(tcb.t_block);
    // The two reads get identical bytes; the archive type alone decides whether 'S' is a regular
    // file or a sparse one.
    EXPECT_EQ(read(H_USTAR, tcb).f_xftype, XT_FILE);
    EXPECT_EQ(read(H_GNUTAR, tcb).f_xftype, XT_SPARSE);
    tcb.v7.t_typeflag = 'X';
    EXPECT_EQ(read(H_XTROV, tcb).f_xftype, XT_NONE);
}

}  // namespace
