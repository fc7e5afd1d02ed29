/*
 * Checks how header type codes turn into names and descriptions and back, where a negative code
 * stands for the swapped variant and an "S" before the name asks for it. The lookups are compared
 * with literal codes and the printed texts with literal strings. Those texts are caught in a
 * memory stream, from captured stderr, or from the child process of an exit test. The exit tests
 * match just the start or the end of the help list, while one direct test compares it in full.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/settings.h"
#include "formats/fileinfo.h"
#include "formats/filetypes.h"
#include "formats/header_types.h"

namespace {

// Compared byte for byte, so tabs, order and wording all count. The fifteen entries are the
// fifteen selectable codes of the round-trip test; "bar" has a name but is missing here because it
// cannot be selected.
const char HELP_LIST[] =
    "Header types:\n"
    "\tv7tar\tOld UNIX V7 tar format\n"
    "\ttar\tOld BSD tar format\n"
    "\ttrov\tOld trov format from 1985\n"
    "\tgnutar\tGNU tar format 1989 (violates POSIX)\n"
    "\tustar\tStandard POSIX.1-1988 tar format\n"
    "\txtrov\tExtended standard tar (trov 1994)\n"
    "\txustar\t'xtrov' format without tar signature\n"
    "\texustar\t'xustar' format - always x-header\n"
    "\tpax\tExtended POSIX.1-2001 standard tar\n"
    "\tsuntar\tSun's extended pre-POSIX.1-2001\n"
    "\tbin\tcpio UNIX V7 binary format\n"
    "\tcpio\tcpio POSIX.1-1988 format\n"
    "\todc\tcpio POSIX.1-1988 with SYSv compat\n"
    "\tasc\tSYSvr4 cpio ascii expanded device #\n"
    "\tcrc\t'asc' format + CRC\n";

TEST(HeaderTypes, SelectableNamesRoundTripWithSwappedVariants) {
    for (int code : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 18, 21, 22}) {
        const char* name = trov::hdrtype_name(code);
        EXPECT_EQ(trov::hdrtype_by_name(name), code) << name;
        EXPECT_EQ(trov::header_type_by_name(name), code) << name;
        EXPECT_EQ(trov::header_type_by_name(("S" + std::string(name)).c_str()), -code) << name;
        // The sign is dropped for the name: -6 and 6 both give "ustar".
        EXPECT_STREQ(trov::header_type_name(-code), name);
    }
    EXPECT_EQ(trov::header_type_by_name("Sustar"), -6);
}

TEST(HeaderTypes, UnselectableAndUnknownNamesAreRefused) {
    // Matching is exact: upper case, a trailing space, a lone "S" and an "S" before a refused name
    // all fail.
    for (const char* name : {"bar", "nbin", "crcbin", "UNDEFINED", "unknown tar", "USTAR", "",
                             "S", "ustar ", "Sbar"}) {
        EXPECT_EQ(trov::header_type_by_name(name), trov::HEADER_TYPE_UNKNOWN) << name;
    }
    EXPECT_EQ(trov::hdrtype_by_name("bar"), -1);
    EXPECT_EQ(trov::header_type_by_name("help"), trov::HEADER_TYPE_HELP);
    EXPECT_EQ(trov::header_type_by_name("Shelp"), trov::HEADER_TYPE_HELP);
}

TEST(HeaderTypes, NamesAndDescriptionsOfUnassignedCodesAreUndefined) {
    EXPECT_STREQ(trov::hdrtype_name(15), "bar");
    EXPECT_STREQ(trov::hdrtype_desc(15), "SunOS 4.x bar format");
    EXPECT_STREQ(trov::hdrtype_desc(1), "Unknown tar format");
    // -6 is undefined here because these two functions take the plain code; header_type_name is
    // the one that accepts a negative one.
    for (int code : {12, 13, 14, 23, -6, 1000}) {
        EXPECT_STREQ(trov::hdrtype_name(code), "UNDEFINED") << code;
        EXPECT_STREQ(trov::hdrtype_desc(code), "Undefined archive") << code;
    }
    // INT_MIN has no positive counterpart in an int, so it cannot simply be negated to find its
    // name.
    EXPECT_STREQ(trov::header_type_name(INT_MIN), "UNDEFINED");
}

std::string hdrtype_line(int code) {
    char buf[128] = {};
    // The stream is one byte shorter than the zeroed buffer, which keeps the text terminated.
    // fclose flushes it before buf is read.
    FILE* f = fmemopen(buf, sizeof buf - 1, "w");
    trov::print_hdrtype(f, code);
    std::fclose(f);
    return buf;
}

TEST(HeaderTypes, TypeLine) {
    EXPECT_EQ(hdrtype_line(7), "xtrov archive.\n");
    EXPECT_EQ(hdrtype_line(-6), "swapped ustar archive.\n");
    EXPECT_EQ(hdrtype_line(1), "unknown tar archive.\n");
    EXPECT_EQ(hdrtype_line(23), "UNDEFINED archive.\n");
    EXPECT_EQ(hdrtype_line(INT_MIN), "swapped UNDEFINED archive.\n");
}

TEST(HeaderTypes, HelpListText) {
    testing::internal::CaptureStderr();
    trov::print_header_types();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), HELP_LIST);
}

using HeaderTypeOptionDeathTest = testing::Test;

TEST_F(HeaderTypeOptionDeathTest, HelpListsAndExitsZero) {
    EXPECT_EXIT(trov::header_type_option("help"), testing::ExitedWithCode(0), "^Header types:\n\tv7tar");
    EXPECT_EXIT(trov::header_type_option("Shelp"), testing::ExitedWithCode(0), "\tcrc\t'asc' format \\+ CRC\n$");
}

TEST_F(HeaderTypeOptionDeathTest, IllegalNameReportsListsAndExits255) {
    EXPECT_EXIT(trov::header_type_option("bar"), testing::ExitedWithCode(255),
                ": Illegal header type 'bar'.\nHeader types:\n\tv7tar\t");
    // The "S" is taken off before the lookup, so the message quotes 'foo' and not 'Sfoo'.
    EXPECT_EXIT(trov::header_type_option("Sfoo"), testing::ExitedWithCode(255),
                ": Illegal header type 'foo'.\nHeader types:\n");
}

TEST(HeaderTypeOption, ReturnsCodes) {
    EXPECT_EQ(trov::header_type_option("exustar"), 9);
    EXPECT_EQ(trov::header_type_option("Scpio"), -17);
}

}  // namespace
