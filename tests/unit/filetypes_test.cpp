/*
 * Checks the conversions between typeflag characters, XT_ codes, stat type bits, F_ classes,
 * listing letters and names. The XT_ code is the hub: some tests convert into it from a typeflag
 * or a mode, others convert out of it, and the rows pin both directions where they differ. State
 * enters only through the header format in force, which the one-argument typeflag_to_xftype
 * consults, so the test that changes it also puts it back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "formats/filetypes.h"
#include "formats/header_types.h"

namespace {

using namespace trov;

// Each row gives the answer without and with vendor letters. Switching them on changes only
// uppercase letters: known ones get their own code, and the others drop from XT_FILE to XT_NONE.
// '\xff' is negative where char is signed, so the lookup must not use the raw char as an index.
TEST(FileTypes, TypeflagsWithAndWithoutVendorLetters) {
    struct { char tf; uint32_t plain, vendor; } rows[] = {
        {'0', XT_FILE, XT_FILE},     {'1', XT_LINK, XT_LINK},   {'2', XT_SLINK, XT_SLINK},
        {'3', XT_CHR, XT_CHR},       {'4', XT_BLK, XT_BLK},     {'5', XT_DIR, XT_DIR},
        {'6', XT_FIFO, XT_FIFO},     {'7', XT_CONT, XT_CONT},   {'\0', XT_FILE, XT_FILE},
        {'8', XT_FILE, XT_FILE},     {'9', XT_FILE, XT_FILE},   {'x', XT_FILE, XT_FILE},
        {'g', XT_FILE, XT_FILE},     {'D', XT_FILE, XT_DUMPDIR}, {'I', XT_FILE, XT_META},
        {'K', XT_FILE, XT_LONGLINK}, {'L', XT_FILE, XT_LONGNAME}, {'M', XT_FILE, XT_MULTIVOL},
        {'N', XT_FILE, XT_NAMES},    {'S', XT_FILE, XT_SPARSE}, {'V', XT_FILE, XT_VOLHDR},
        {'A', XT_FILE, XT_NONE},     {'X', XT_FILE, XT_NONE},   {'Z', XT_FILE, XT_NONE},
        {'\xff', XT_FILE, XT_FILE},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(typeflag_to_xftype(r.tf, false), r.plain) << r.tf;
        EXPECT_EQ(typeflag_to_xftype(r.tf, true), r.vendor) << r.tf;
    }
    // 'X' has no vendor meaning and becomes XT_NONE, which lists as 'U'.
    EXPECT_EQ(xftype_letter(typeflag_to_xftype('X', true)), 'U');
}

TEST(FileTypes, VendorLettersFollowTheFormatInForce) {
    // set_props outlasts the test, so the type is saved here. The checks below are EXPECTs, which
    // carry on after a failure and still reach the restoring call.
    int saved = props_type();
    set_props(H_USTAR);
    EXPECT_EQ(typeflag_to_xftype('S'), XT_FILE);
    set_props(H_XTROV);
    EXPECT_EQ(typeflag_to_xftype('S'), XT_SPARSE);
    set_props(H_GNUTAR);
    EXPECT_EQ(typeflag_to_xftype('D'), XT_DUMPDIR);
    set_props(H_PAX);
    EXPECT_EQ(typeflag_to_xftype('D'), XT_FILE);
    set_props(saved);
}

// The typeflag column is not always reversible: a socket is written as '0', and '0' reads back as
// XT_FILE.
TEST(FileTypes, LocalModeTypesRoundTrip) {
    struct { int mode; uint32_t code; uint32_t cls; char letter; char typeflag; } rows[] = {
        {S_IFREG, XT_FILE, F_FILE, '-', '0'},  {S_IFDIR, XT_DIR, F_DIR, 'd', '5'},
        {S_IFLNK, XT_SLINK, F_SLINK, 'l', '2'}, {S_IFCHR, XT_CHR, F_SPECIAL, 'c', '3'},
        {S_IFBLK, XT_BLK, F_SPECIAL, 'b', '4'},   {S_IFIFO, XT_FIFO, F_SPECIAL, 'p', '6'},
        {S_IFSOCK, XT_SOCK, F_SPECIAL, 's', '0'},  // only VELKOR.filetype tells a socket
    };
    for (const auto& r : rows) {
        // The permission bits are mixed in to show that only the type bits select the code.
        EXPECT_EQ(mode_to_xftype(r.mode | 0644), r.code) << std::oct << r.mode;
        EXPECT_EQ(xftype_to_modetype(r.code), r.mode);
        EXPECT_EQ(xftype_to_filetype(r.code), r.cls);
        EXPECT_EQ(xftype_letter(r.code), r.letter);
        EXPECT_EQ(xftype_to_typeflag(r.code), r.typeflag);
    }
}

TEST(FileTypes, ModeBitsTable) {
    const uint32_t expect[16] = {XT_NONE, XT_FIFO, XT_CHR,   XT_MPC, XT_DIR,  XT_BAD,  XT_BLK, XT_MPB,
                                 XT_FILE, XT_CONT, XT_SLINK, XT_BAD, XT_SOCK, XT_DOOR, XT_WHT, XT_BAD};
    // The index is the top four bits of the mode: i = 8 gives 0100000, which is S_IFREG and
    // expects XT_FILE. 07777 sets all twelve lower bits, none of which may disturb the lookup.
    for (int i = 0; i < 16; i++) EXPECT_EQ(mode_to_xftype((i << 12) | 07777), expect[i]) << i;
}

TEST(FileTypes, NonLocalAndMetaTypes) {
    struct { uint32_t code; const char* name; char typeflag, letter; int mode; uint32_t cls; } rows[] = {
        {XT_NONE, "unallocated", '\0', 'U', 0, F_SPECIAL},
        {XT_LINK, "hardlink", '1', 'H', S_IFREG, F_FILE},
        {XT_CONT, "contiguous", '7', 'C', S_IFREG, F_FILE},
        {XT_MPC, "mpx character special", '\0', '~', S_IFREG, F_SPECIAL},
        {XT_NSEM, "XENIX nsem", '\0', '~', S_IFREG, F_SPECIAL},
        {XT_DOOR, "door", '\0', 'D', S_IFREG, F_SPECIAL},
        {XT_EVENT, "eventcount", '\0', '~', S_IFREG, F_SPECIAL},
        {XT_WHT, "whiteout", '\0', '%', 0xE000, F_SPECIAL},
        {18, "reserved", '\0', '~', 0xF000, F_SPECIAL},
        {XT_DUMPDIR, "dumpdir", 'D', 'D', S_IFDIR, F_DIR},
        {XT_LONGLINK, "longlink", 'K', 'K', 0xF000, F_FILE},
        {XT_LONGNAME, "longname", 'L', 'L', 0xF000, F_FILE},
        {XT_MULTIVOL, "multivol continuation", 'M', 'M', 0xF000, F_FILE},
        {XT_NAMES, "names", 'N', 'N', 0xF000, F_FILE},
        {XT_SPARSE, "sparse", 'S', 'S', S_IFREG, F_FILE},
        {XT_VOLHDR, "volheader", 'V', 'V', 0xF000, F_SPECIAL},
        {XT_META, "meta", 'I', 'm', S_IFREG, F_FILE},
        {29, "reserved", '\0', '~', 0xF000, F_SPECIAL},
        {XT_BAD, "unknown/bad", '\0', '~', 0xF000, F_SPECIAL},
        {1000, "unknown/bad", '\0', '~', 0xF000, F_SPECIAL},  // out of range: as 31
    };
    for (const auto& r : rows) {
        EXPECT_STREQ(xftype_name(r.code), r.name) << r.code;
        EXPECT_EQ(xftype_to_typeflag(r.code), r.typeflag) << r.code;
        EXPECT_EQ(xftype_letter(r.code), r.letter) << r.code;
        // Not a round trip for these codes: XT_CONT gives S_IFREG, which maps back to XT_FILE, and
        // the 0xF000 given for codes without a local mode maps back to XT_BAD.
        EXPECT_EQ(xftype_to_modetype(r.code), r.mode) << r.code;
        EXPECT_EQ(xftype_to_filetype(r.code), r.cls) << r.code;
    }
    // Vendor typeflags written for a code read back as that code.
    for (uint32_t c : {XT_DUMPDIR, XT_LONGLINK, XT_LONGNAME, XT_MULTIVOL, XT_NAMES, XT_SPARSE, XT_VOLHDR, XT_META})
        EXPECT_EQ(typeflag_to_xftype(xftype_to_typeflag(c), true), c) << c;
}

}  // namespace
