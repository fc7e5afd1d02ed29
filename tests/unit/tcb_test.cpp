/*
 * Pins the byte layout of the tar header structs and checks the helpers that reset and print a
 * FileInfo. The offset checks are static assertions, so a moved field stops the build before a
 * test runs. The run-time tests then show that the layouts overlay one another in a single block,
 * that a reset clears the member's own fields but leaves caller data alone, and that the debug
 * dump has an exact text. The dump test changes the process's time zone and puts it back.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "formats/fileinfo.h"
#include "formats/filetypes.h"
#include "formats/tar/tcb.h"

namespace {

using namespace trov;

// Offsets of every field, as the archive formats place them.
#define AT(layout, field, off) static_assert(offsetof(layout, field) == (off), #layout "." #field)
AT(OldTarHeader, t_name, 0);
AT(OldTarHeader, t_mode, 100);
AT(OldTarHeader, t_uid, 108);
AT(OldTarHeader, t_gid, 116);
AT(OldTarHeader, t_size, 124);
AT(OldTarHeader, t_mtime, 136);
AT(OldTarHeader, t_chksum, 148);
AT(OldTarHeader, t_typeflag, 156);
AT(OldTarHeader, t_linkname, 157);
// The link name starts at 157 and its 100 bytes end at 257, which is where the layouts begin to
// differ. Magic and version take 6 and 2 bytes, so the owner name starts at 265.
AT(UstarHeader, t_magic, 257);
AT(UstarHeader, t_version, 263);
AT(UstarHeader, t_uname, 265);
AT(UstarHeader, t_gname, 297);
AT(UstarHeader, t_devmajor, 329);
AT(UstarHeader, t_devminor, 337);
AT(UstarHeader, t_prefix, 345);
AT(UstarHeader, t_pad, 500);
AT(XtrovHeader, t_devminor, 337);
AT(XtrovHeader, t_prefix, 345);
// The two times are cut from the end of the ustar prefix: it keeps 476 - 345 = 131 bytes here
// instead of 155. The closing magic takes the last four bytes of the 512-byte block.
AT(XtrovHeader, t_atime, 476);
AT(XtrovHeader, t_ctime, 488);
AT(XtrovHeader, t_pad, 500);
AT(XtrovHeader, t_xmagic, 508);
AT(XtrovSparseHeader, t_isextended, 355);
AT(XtrovSparseHeader, t_sp, 356);
// Four sparse entries of 24 bytes lie between 356 and 452.
AT(XtrovSparseHeader, t_realsize, 452);
AT(XtrovSparseHeader, t_offset, 464);
AT(XtrovSparseHeader, t_atime, 476);
AT(XtrovSparseHeader, t_xmagic, 508);
// This layout has no ustar magic at 257; its own fields start right there. The owner name has 330
// - 314 = 16 bytes, which a long name can fill without a NUL.
AT(TrovHeader, t_vers, 257);
AT(TrovHeader, t_filetype, 258);
AT(TrovHeader, t_type, 266);
AT(TrovHeader, t_rdev, 278);
AT(TrovHeader, t_devminorbits, 289);
AT(TrovHeader, t_atime, 290);
AT(TrovHeader, t_ctime, 302);
AT(TrovHeader, t_uname, 314);
AT(TrovHeader, t_gname, 330);
AT(TrovHeader, t_prefix, 345);
AT(TrovHeader, t_xmagic, 508);
AT(TrovSparseHeader, t_isextended, 355);
AT(TrovSparseHeader, t_sp, 356);
AT(TrovSparseHeader, t_realsize, 452);
AT(TrovSparseHeader, t_offset, 464);
AT(TrovSparseHeader, t_xmagic, 508);
AT(GnuHeader, t_magic, 257);
AT(GnuHeader, t_uname, 265);
AT(GnuHeader, t_gname, 297);
AT(GnuHeader, t_devmajor, 329);
AT(GnuHeader, t_devminor, 337);
// The times stand where the other layouts keep the prefix, so a reader must know the format before
// it uses these bytes.
AT(GnuHeader, t_atime, 345);
AT(GnuHeader, t_ctime, 357);
AT(GnuHeader, t_offset, 369);
AT(GnuHeader, t_sp, 386);
AT(GnuHeader, t_isextended, 482);
AT(GnuHeader, t_realsize, 483);
// 21 entries of 24 bytes fill the first 504 bytes, and the flag follows them.
AT(SparseExtBlock, t_isextended, 504);
static_assert(sizeof(SparseEntry) == 24);
#undef AT

TEST(Tcb, SharedFieldsReadThroughEveryLayout) {
    TCB t;
    std::memset(&t, 0, sizeof t);
    // Copies eight characters without a NUL; the zeroed block supplies the terminator that the
    // string comparisons below need.
    std::memcpy(t.ustar.t_name, "dir/file", 8);
    t.gnu.t_typeflag = '5';
    EXPECT_STREQ(t.v7.t_name, "dir/file");
    EXPECT_STREQ(t.trov.t_name, "dir/file");
    EXPECT_EQ(t.xtrov_sp.t_typeflag, '5');
    EXPECT_EQ(t.t_block[156], '5');
    // Compares eight bytes, magic and version together, because a string comparison would not look
    // at the final NUL.
    EXPECT_EQ(std::memcmp(GNU_MAGIC, "ustar  \0", 8), 0);
}

TEST(FileInfo, ResetKeepsOnlyTheCallersNameFlag) {
    FileInfo f;
    // A non-zero pattern in each byte makes a field that the reset skips show up as garbage
    // instead of passing as zero.
    std::memset(&f, 0xA5, sizeof f);
    f.f_flags = 0xFFFF;
    reset_info(f);
    EXPECT_EQ(f.f_flags, F_HAS_NAME);
    EXPECT_EQ(f.f_xftype, XT_BAD);
    EXPECT_EQ(f.f_rxftype, XT_BAD);
    EXPECT_EQ(f.f_uname, nullptr);
    EXPECT_EQ(f.f_gname, nullptr);
    EXPECT_EQ(f.f_dir, nullptr);
    EXPECT_EQ(f.f_dirinos, nullptr);
    // OR-ing the fields together fails the check if a single bit is left in one of them.
    EXPECT_EQ(f.f_umaxlen | f.f_gmaxlen | f.f_xflags | f.f_fflags | f.f_nlink, 0u);
    EXPECT_EQ(f.f_contoffset | f.f_xsize, 0);
    EXPECT_EQ(f.f_dirents, 0);
    // Left alone: the caller's data.
    EXPECT_EQ(f.f_dirlen, static_cast<int>(0xA5A5A5A5));
    // Without F_HAS_NAME beforehand the result is 0, so the reset masks the flag and does not set
    // it.
    f.f_flags = F_LONGNAME;
    reset_info(f);
    EXPECT_EQ(f.f_flags, 0u);
}

TEST(FileInfo, DebugDump) {
    const char* tz = std::getenv("TZ");
    // Copied because setenv may invalidate the string getenv returned; afterwards the old pointer
    // is only tested for null.
    std::string saved_tz = tz ? tz : "";
    setenv("TZ", "UTC", 1);
    tzset();

    char name[] = "a/b", lname[] = "", tcb_uname[16] = {'o', 'p', 'e', 'r', 'a', 't', 'o', 'r',
                                                        'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    FileInfo f;
    std::memset(&f, 0, sizeof f);
    f.f_name = name;
    f.f_namelen = 3;
    f.f_lname = lname;
    f.f_uname = tcb_uname;  // fills its field: no NUL
    // The limit is what ends the printed name: the 16 bytes have no NUL to stop at.
    f.f_umaxlen = 16;
    f.f_dev = 0x803;
    f.f_ino = 1234567890123ULL;
    f.f_nlink = 2;
    f.f_mode = 0644;
    f.f_uid = 1000;
    f.f_gid = 50;
    f.f_size = f.f_rsize = 6;
    f.f_flags = 0x40;
    f.f_xflags = 0x4000;
    f.f_xftype = XT_LINK;
    f.f_rxftype = XT_FILE;
    f.f_filetype = F_FILE;
    f.f_typeflag = '1';
    f.f_type = 0100000;
    f.f_mtime = {1700000000, 5};
    f.f_ctime = {0, 999999999};
    f.f_fflags = 0x10;

    testing::internal::CaptureStderr();
    dump_info(f);
    std::string out = testing::internal::GetCapturedStderr();
    // A variable that was unset is removed again, not left as an empty string, since later tests
    // share this process.
    if (tz) setenv("TZ", saved_tz.c_str(), 1); else unsetenv("TZ");
    tzset();

    // The text is compared whole, so field order and column spacing count. Times are in UTC:
    // 1700000000 prints as Nov 14 22:13:20 2023, with the nanoseconds padded to nine digits.
    EXPECT_EQ(out,
              "f_name:      'a/b'\n"
              "f_namelen:   3\n"
              "f_lname:     ''\n"
              "f_lnamelen:  0\n"
              "f_uname:     'operatorxxxxxxxx'\n"
              "f_umaxlen:   16\n"
              "f_gname:     ''\n"
              "f_gmaxlen:   0\n"
              "f_dir:       (nil)\n"
              "f_dirinos:   (nil)\n"
              "f_dirlen:    0\n"
              "f_dirents:    0\n"
              "f_dev:       0x803\n"
              "f_ino:       1234567890123\n"
              "f_nlink:     2\n"
              "f_mode:      0644\n"
              "f_uid:       1000\n"
              "f_gid:       50\n"
              "f_size:      6\n"
              "f_rsize:     6\n"
              "f_contoffset:0\n"
              "f_flags:     0x40\n"
              "f_xflags:    0x4000\n"
              "f_xftype:    3 (hardlink)\n"
              "f_rxftype:   1 (regular)\n"
              "f_filetype:  1\n"
              "f_typeflag:  '1'\n"
              "f_type:      0100000\n"
              "f_rdev:      0\n"
              "f_rdevmaj:   0\n"
              "f_rdevmin:   0\n"
              "f_atime:     Thu Jan  1 00:00:00 1970 +0.000000000 s\n"
              "f_mtime:     Tue Nov 14 22:13:20 2023 +0.000000005 s\n"
              "f_ctime:     Thu Jan  1 00:00:00 1970 +0.999999999 s\n"
              "f_fflags:    0x10\n");
}

}  // namespace
