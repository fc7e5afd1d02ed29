/*
 * Pins the per-format property records that props_for returns for header type codes, and what
 * set_props does when it makes one of them current. The tests compare records with tables of
 * expected values and name the type code when a row fails. Two helpers flatten the file type and
 * typeflag tables into strings, so one comparison covers a whole table. Settings and the current
 * type are shared by the whole process, so a test that changes them puts them back for the tests
 * that follow.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/settings.h"
#include "formats/fileinfo.h"
#include "formats/filetypes.h"
#include "formats/header_types.h"
#include "formats/props.h"

namespace {

using trov::props_for;

// Lists the indices of nonzero entries in ascending order with a space after each, so entries 1
// and 2 give "1 2 " and the expected strings need that trailing space.
std::string xftypes(const trov::Props& p) {
    std::string s;
    for (int c = 0; c < 32; c++)
        if (p.pr_xftypetab[c]) s += std::to_string(c) + " ";
    return s;
}

// Collects the bytes whose entry has the given bit, in byte order: digits, capitals, then small
// letters. Index 0 is left out because a NUL inside the string could not match a C string literal;
// TypeflagTables checks it separately.
std::string typeflags(const trov::Props& p, unsigned char bit) {
    std::string s;
    for (int c = 1; c < 256; c++)
        if (p.pr_typeflagtab[c] & bit) s += static_cast<char>(c);
    return s;
}

TEST(Props, SizeAndNameLimits) {
    // 0x1FFFFFFFF is 2^33 - 1, the largest number that eleven octal digits can express.
    EXPECT_EQ(props_for(6).pr_maxsize, 0x1FFFFFFFFULL);
    // Zero stands for no limit, not for empty files: the debug print of type 11 shows it as
    // "unlimited".
    for (int t : {4, 5, 7, 8, 9, 10, 11}) EXPECT_EQ(props_for(t).pr_maxsize, 0u) << t;
    for (int t : {0, 1, 2, 3, 15, 16, 21, 22}) EXPECT_EQ(props_for(t).pr_maxsize, 0x7FFFFFFEu) << t;
    EXPECT_EQ(props_for(17).pr_maxsize, 0x1FFFFFFFFULL);
    // Old formats keep one byte for the NUL; ustar fills all 100.
    EXPECT_EQ(props_for(3).pr_maxsname, 99);
    EXPECT_EQ(props_for(5).pr_maxsname, 99);
    EXPECT_EQ(props_for(6).pr_maxsname, 100);
    EXPECT_EQ(props_for(6).pr_maxnamelen, 256);
    EXPECT_EQ(props_for(7).pr_maxprefix, 130);
    EXPECT_EQ(props_for(6).pr_maxprefix, 155);
    EXPECT_EQ(props_for(18).pr_maxnamelen, 255);
    EXPECT_EQ(props_for(16).pr_maxnamelen, 256);
    EXPECT_EQ(props_for(5).pr_sparse_in_hdr, 4);
}

TEST(Props, HeaderSizesPaddingAndFill) {
    struct { int type, hdrsize, pad; char fillc, xc; } rows[] = {
        {3, 512, 0, ' ', 'x'},  {4, 512, 0, ' ', 'x'},  {5, 512, 0, ' ', 'x'},
        {6, 512, 0, '0', 'x'},  {7, 512, 0, '0', 'x'},  {11, 512, 0, '0', 'X'},
        {15, 512, 0, ' ', 'x'}, {16, 26, 1, '0', 'x'},  {17, 76, 0, '0', 'x'},
        {18, 76, 0, '0', 'x'},  {21, 110, 3, '0', 'x'}, {22, 110, 3, '0', 'x'},
    };
    for (const auto& r : rows) {
        const trov::Props& p = props_for(r.type);
        EXPECT_EQ(p.pr_hdrsize, r.hdrsize) << r.type;
        EXPECT_EQ(p.pr_pad, r.pad) << r.type;
        EXPECT_EQ(p.pr_fillc, r.fillc) << r.type;
        EXPECT_EQ(p.pr_xc, r.xc) << r.type;
    }
}

TEST(Props, CapabilityFlags) {
    // Types 8 and 9 agree in all columns but pr_xhdflags, 0 against 7, so that column alone tells
    // them apart here.
    struct { int type; uint32_t flags, xhdflags, xhmask, nflags; } rows[] = {
        {3, 0, 0, 0, 0x10},         {4, 0x912, 0, 0, 7},        {5, 0x934, 0, 0, 4},
        {6, 0x1, 0, 0, 1},          {7, 0x1913, 0, 0, 7},       {8, 0x1F13, 0, 0xFFFFFFFF, 7},
        {9, 0x1F13, 7, 0xFFFFFFFF, 7}, {10, 0x201, 0, 0xFFF, 5}, {11, 0x601, 4, 0x37F4, 5},
        {17, 0x8, 0, 0, 4},         {21, 0x2008, 0, 0, 4},
    };
    for (const auto& r : rows) {
        const trov::Props& p = props_for(r.type);
        EXPECT_EQ(p.pr_flags, r.flags) << r.type;
        EXPECT_EQ(p.pr_xhdflags, r.xhdflags) << r.type;
        EXPECT_EQ(p.pr_xhmask, r.xhmask) << r.type;
        EXPECT_EQ(p.pr_nflags, r.nflags) << r.type;
    }
    // Swapped codes share the properties of the plain ones.
    EXPECT_EQ(&props_for(-6), &props_for(6));
}

TEST(Props, OnlyTheXustarTypesCarryAcls) {
    const uint32_t acl = trov::XF_ACL_ACCESS | trov::XF_ACL_DEFAULT;
    // Walks the unassigned codes too. Having either ACL bit counts as carrying, so neither bit may
    // lie within the masks 0xFFF of type 10 or 0x37F4 of type 11.
    for (int t = 0; t <= 22; t++) {
        bool carries = (props_for(t).pr_xhmask & acl) != 0;
        EXPECT_EQ(carries, t == 8 || t == 9) << t;
    }
}

TEST(Props, DiffMaskSkipsTimesTheFormatCannotHold) {
    // 0x58000 has bits 15, 16 and 18 set, the three that the debug print of type 11 names sparse,
    // atime and ctime.
    for (int t : {0, 1, 2, 3, 6, 11, 15, 16, 17, 21})
        EXPECT_EQ(props_for(t).pr_diffmask, 0x58000u) << t;
    for (int t : {4, 5, 7, 8, 9, 10}) EXPECT_EQ(props_for(t).pr_diffmask, 0u) << t;
}

TEST(Props, ArchivableFileTypes) {
    EXPECT_EQ(xftypes(props_for(2)), "1 2 3 ");
    EXPECT_EQ(xftypes(props_for(3)), "1 2 3 4 5 ");
    EXPECT_EQ(xftypes(props_for(4)), "1 2 3 4 5 6 7 8 9 10 11 12 13 14 25 27 ");
    EXPECT_EQ(xftypes(props_for(5)), "1 2 3 4 5 6 7 8 25 ");
    EXPECT_EQ(xftypes(props_for(6)), "1 2 3 4 5 6 7 8 ");
    EXPECT_EQ(xftypes(props_for(9)), "1 2 3 4 5 6 7 8 25 27 ");
    EXPECT_EQ(xftypes(props_for(17)), "1 2 3 4 5 6 7 8 9 ");
    EXPECT_EQ(xftypes(props_for(22)), "1 2 3 4 5 6 7 8 ");

    // Type 9 gains entries 9 and 14 in dump mode while type 8 does not. The strings are built
    // while the setting is on, so it can be cleared before the comparisons.
    trov::mutable_settings().dumps.dump_mode = 1;
    std::string dump9 = xftypes(props_for(9)), dump8 = xftypes(props_for(8));
    trov::mutable_settings().dumps.dump_mode = 0;
    EXPECT_EQ(dump9, "1 2 3 4 5 6 7 8 9 14 25 27 ");
    EXPECT_EQ(dump8, "1 2 3 4 5 6 7 8 25 27 ");
}

TEST(Props, TypeflagTables) {
    struct { int type; const char* valid; const char* meta; bool nul; } rows[] = {
        {2, "01", "", true},
        {3, "01234567", "", true},
        {4, "01234567IKLMSVgx", "KLgx", true},  // in byte order
        {5, "01234567DKLMNSV", "KL", true},
        {6, "01234567gx", "gx", true},
        {10, "01234567gx", "gx", true},
        {11, "01234567Xgx", "Xgx", true},
        {17, "", "", false},
    };
    for (const auto& r : rows) {
        const trov::Props& p = props_for(r.type);
        EXPECT_EQ(typeflags(p, trov::TF_VALID), r.valid) << r.type;
        EXPECT_EQ(typeflags(p, trov::TF_META), r.meta) << r.type;
        EXPECT_EQ((p.pr_typeflagtab[0] & trov::TF_VALID) != 0, r.nul) << r.type;
    }
}

// Remembers the current type and selects it again when the test's scope ends, so a test may leave
// any code selected.
struct PropsGuard {
    int saved = trov::props_type();
    ~PropsGuard() { trov::set_props(saved); }
};

TEST(Props, SetPropsDefaultsUnassignedCodesToBsdTar) {
    PropsGuard g;
    // 12 and 23 have no name, while 19 and -20 are named formats without properties of their own;
    // all four must fall back to the old BSD tar record.
    for (int code : {12, 19, -20, 23}) {
        testing::internal::CaptureStderr();
        trov::set_props(code);
        std::string err = testing::internal::GetCapturedStderr();
        std::string name = code == 19 ? "nbin' (CPIO NBIN" : code == -20 ? "crcbin' (CPIO CRCBIN"
                                                                       : "UNDEFINED' (Undefined archive";
        // The message drops the sign, so -20 is reported as 20.
        long shown = code < 0 ? -code : code;
        EXPECT_NE(err.find(": setprops: unexpected header type " + std::to_string(shown) + " '" + name +
                           ").\n"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find(": setprops: defaulting to 'tar' (Old BSD tar format).\n"), std::string::npos) << err;
        EXPECT_EQ(typeflags(trov::props(), trov::TF_VALID), "01234567");
        EXPECT_EQ(trov::props().pr_maxsname, 99);
    }
    testing::internal::CaptureStderr();
    // A swapped code that has properties is accepted without a message and keeps its sign in
    // props_type, though its mask is that of type 10.
    trov::set_props(-10);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(trov::props().pr_xhmask, 0xFFFu);
    EXPECT_EQ(trov::props_type(), -10);
}

TEST(Props, DebugPrintsTheRecord) {
    PropsGuard g;
    trov::mutable_settings().diagnostics.debug = 1;
    testing::internal::CaptureStderr();
    trov::set_props(11);
    std::string err = testing::internal::GetCapturedStderr();
    // Cleared before the guard's destructor calls set_props again, which would otherwise print
    // another record.
    trov::mutable_settings().diagnostics.debug = 0;
    EXPECT_EQ(err,
              "hdrtype:          suntar (11)\n"
              "pr_maxsize:       unlimited\n"
              "pr_flags:         0x601\n"
              "pr_xhdflags:      0x4\n"
              "pr_xhmask:        0x37F4\n"
              "pr_fillc:         '0'\n"
              "pr_diffmask:      sparse,atime,ctime\n"
              "pr_nflags:        0x5\n"
              "pr_maxnamelen:    4096\n"
              "pr_maxlnamelen:   4096\n"
              "pr_maxsname:      100\n"
              "pr_maxslname:     100\n"
              "pr_maxprefix:     155\n"
              "pr_sparse_in_hdr: 0\n");
}

}  // namespace
