/*
 * Checks the conversion of numbers to and from fixed-width header fields, in octal text and in
 * base-256. Most tests walk a table of field bytes and expected values, and several writers are
 * checked by reading their output back. Fields are prefilled with a known byte so that a test can
 * tell which positions a writer touched. The default fill character and the warning switch are
 * process-wide state, so the tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/settings.h"
#include "formats/header_types.h"
#include "formats/numbers.h"

namespace {

// Takes an explicit length because the fields hold NUL bytes, where a plain C string comparison
// would stop.
std::string bytes(const char* p, std::size_t n) { return std::string(p, n); }

// Reading skips leading blanks, then takes octal digits until another byte or the length ends the
// number. "0128" therefore gives 012, and "xyz" gives 0 without an error. Values keep their low 32
// bits: 40000000000 octal is 2^32 and reads as 0.
TEST(OctalRead, TerminatorsBlanksAndJunk) {
    struct { const char* text; std::size_t len; uint32_t value; } rows[] = {
        {"0000644\0", 8, 0644},
        {"0000644 ", 8, 0644},
        {"   644 \0", 8, 0644},        // blank fill
        {"     0 \0", 8, 0},
        {"\0\0\0\0\0\0\0\0", 8, 0},    // empty
        {"  \0 123", 7, 0},            // NUL ends the number; only blanks are skipped
        {"\t12", 3, 0},                // a tab is not a blank
        {"xyz", 3, 0},
        {"0128", 4, 012},              // 8 is no octal digit
        {"17777777777", 11, 017777777777},
        {"37777777777", 11, 0xFFFFFFFF},
        {"40000000000", 11, 0},        // wraps at 32 bits
        {"77777777777", 11, 0xFFFFFFFF},
    };
    for (const auto& r : rows) EXPECT_EQ(trov::octal_to_ulong(r.text, r.len), r.value) << bytes(r.text, r.len);
}

TEST(OctalRead, RunsIntoTheNextFieldButNotPastTheBlock) {
    // An 8-digit mode with no terminator runs on into the uid field.
    const char fields[] = "0000644000017500";
    // The digits 644 end up nine octal places higher, which is 0xD20000000. With the low 32 bits
    // kept and 017500 added, the result is 0x20001F40.
    EXPECT_EQ(trov::octal_to_ulong(fields, 16), 00000644000017500ULL & 0xFFFFFFFF);
    // Eight characters take in the first digit of the next field, so 0644 becomes 06440.
    EXPECT_EQ(trov::octal_to_ulong(fields, 8), 06440u);
    // A block of nothing but digits: the last field stops at the block end.
    char block[512];
    std::memset(block, '7', sizeof block);
    // Twelve sevens are 36 one bits. Nothing in the block ends the number, so only the length
    // stops the read.
    EXPECT_EQ(trov::field_to_ullong(block + 500, 12), 0xFFFFFFFFFULL);
    EXPECT_EQ(trov::octal_to_ulong(block + 508, 4), 07777u);
}

// A first byte with its top bit set selects base-256; otherwise the field is read as octal. In the
// row with 0x01 at index 2, that byte has weight 2^72 and is lost, which leaves 5.
TEST(FieldRead, OctalAndBase256) {
    struct { const char* text; uint64_t value; } rows[] = {
        {"00000000006\0", 6},
        {"77777777777 ", 0x1FFFFFFFFULL},
        {"  123      \0", 0123},
        {"777777777777", 0xFFFFFFFFFULL},  // 12 digits, no terminator
        {"\x80\0\0\0\0\0\0\0\0\0\0\0", 0},
        {"\x80\0\0\0\0\0\0\x02\0\0\0\0", 0x200000000ULL},
        {"\x80\0\0\0\x12\x34\x56\x78\x9a\xbc\xde\xf0", 0x123456789ABCDEF0ULL},
        // Bits above 64 are dropped.
        {"\x80\0\x01\0\0\0\0\0\0\0\0\x05", 5},
        // GNU tar's negative numbers (here -1 and -2) read as large positives.
        {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 0xFFFFFFFFFFFFFFFFULL},
        {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe", 0xFFFFFFFFFFFFFFFEULL},
    };
    for (const auto& r : rows) EXPECT_EQ(trov::field_to_ullong(r.text, 12), r.value) << bytes(r.text, 12);
}

// The last argument is the index of the final byte, not the length: 7 means an 8-byte field.
TEST(Base256Read, ShortFieldsKeepLow32Bits) {
    EXPECT_EQ(trov::base256_to_ulong("\x80\0\0\0\x12\x34\x56\x78", 7), 0x12345678u);
    // The 0x01 at index 3 weighs 2^32, so the 32-bit reader drops it and the 64-bit reader further
    // down keeps it.
    EXPECT_EQ(trov::base256_to_ulong("\x80\0\0\x01\0\0\0\x05", 7), 5u);
    EXPECT_EQ(trov::base256_to_ulong("\xff\xff\xff\xff\xff\xff\xff\xff", 7), 0xFFFFFFFFu);
    EXPECT_EQ(trov::base256_to_ullong("\x80\0\0\x01\0\0\0\x05", 7), 0x100000005ULL);
    // The low 7 bits of the first byte belong to the number.
    EXPECT_EQ(trov::base256_to_ullong("\x81\0\0\0\0\0\0\0", 7), 0x100000000000000ULL);
}

// The writer puts n right-aligned digits and one blank, n + 1 bytes in all. Digits that do not fit
// are lost from the left without a sign: 0x200000 is 10000000 octal, and its low seven digits are
// all zero.
TEST(OctalWrite, DigitsFillAndBlank) {
    struct { uint32_t value; int n; char fillc; const char* field; } rows[] = {
        {0, 7, '0', "0000000 "},
        {0, 6, ' ', "     0 ~"},
        {0644, 7, '0', "0000644 "},
        {0644, 6, ' ', "   644 ~"},
        {0x1FFFFF, 7, '0', "7777777 "},
        {0x3FFFF, 6, ' ', "777777 ~"},
        {0x200000, 7, '0', "0000000 "},  // 8 digits: only the low 7 are kept
        {012345670, 7, '0', "2345670 "},
        {01000000, 6, ' ', "000000 ~"},
        {0xFFFFFFFF, 11, '0', "37777777777 "},
    };
    for (const auto& r : rows) {
        char field[12];
        // The '~' shows where writing stops: with n = 6 the byte at index 7 must survive.
        std::memset(field, '~', sizeof field);
        trov::ulong_to_octal(field, r.value, r.n, r.fillc);
        std::size_t len = std::strlen(r.field);
        EXPECT_EQ(bytes(field, len), r.field) << r.value << " n=" << r.n;
    }
}

TEST(OctalWrite, FillComesFromTheFormatInForce) {
    // The format in force is global, so it is saved here and restored at the end for the tests
    // that follow.
    int saved = trov::props_type();
    char field[8] = {};
    trov::set_props(trov::H_TAR);
    trov::ulong_to_octal(field, 0755, 6);
    // Six digits and a blank fill seven bytes; the last byte is still the NUL from the
    // initialiser.
    EXPECT_EQ(bytes(field, 8), bytes("   755 \0", 8));
    trov::set_props(trov::H_USTAR);
    trov::ulong_to_octal(field, 0755, 7);
    EXPECT_EQ(bytes(field, 8), "0000755 ");
    char size[12] = {};
    trov::ullong_to_field(size, 6, 11);
    EXPECT_EQ(bytes(size, 12), "00000000006 ");
    trov::set_props(saved);
}

// Eleven octal digits hold 33 bits, so 0x1FFFFFFFF is the largest value written as text. One more,
// 2^33 or 8 GiB, switches the field to base-256.
TEST(FieldWrite, OctalUpTo8GiBThenBase256) {
    struct { uint64_t value; const char* field; } rows[] = {
        {0, "00000000000 "},
        {0x7FFFFFFF, "17777777777 "},
        {0x80000000, "20000000000 "},
        {0x1FFFFFFFFULL, "77777777777 "},
        {0x200000000ULL, "\x80\0\0\0\0\0\0\x02\0\0\0\0"},
        {0x123456789ABCDEF0ULL, "\x80\0\0\0\x12\x34\x56\x78\x9a\xbc\xde\xf0"},
        {0xFFFFFFFFFFFFFFFFULL, "\x80\0\0\0\xff\xff\xff\xff\xff\xff\xff\xff"},
    };
    for (const auto& r : rows) {
        char field[12] = {};
        trov::ullong_to_field(field, r.value, 11, '0');
        EXPECT_EQ(bytes(field, 12), bytes(r.field, 12)) << r.value;
        EXPECT_EQ(trov::field_to_ullong(field, 12), r.value);
    }
    // Blank fill below the threshold.
    char field[12] = {};
    trov::ullong_to_field(field, 0644, 11, ' ');
    EXPECT_EQ(bytes(field, 12), "        644 ");
}

// The unsigned writers go from the last byte towards the front and stop when the value is used up.
// A caller that wants a well-formed number must clear the field first.
TEST(Base256Write, UnwrittenBytesKeepTheirContent) {
    char field[8];
    std::memset(field, 0, sizeof field);
    trov::ulong_to_base256(field, 0x200000, 7);
    EXPECT_EQ(bytes(field, 8), bytes("\x80\0\0\0\0\x20\0\0", 8));
    EXPECT_EQ(trov::base256_to_ulong(field, 7), 0x200000u);

    std::memset(field, 'a', sizeof field);
    trov::ulong_to_base256(field, 0xFFFFFFFF, 7);
    // Four bytes carry the value and three keep their 'a'. The first byte only gets its top bit
    // added: 0x61 becomes 0xe1.
    EXPECT_EQ(bytes(field, 8), "\xe1" "aaa\xff\xff\xff\xff");

    // A 64-bit value in an 8-byte field stops at position 1.
    std::memset(field, 0, sizeof field);
    trov::ullong_to_base256(field, 0x0102030405060708ULL, 7);
    // The top byte 0x01 has no room, as position 0 holds the marker.
    EXPECT_EQ(bytes(field, 8), bytes("\x80\x02\x03\x04\x05\x06\x07\x08", 8));
}

// Unlike the unsigned writers, this one also writes the leading bytes: 0x80 and zeros for a
// positive number, 0xff for a negative one. The 'a' prefill would show through if a byte were
// skipped.
TEST(Base256Write, SignedFillsTheWholeField) {
    struct { int64_t value; int n; const char* field; } rows[] = {
        {300000, 7, "\x80\0\0\0\0\x04\x93\xe0"},
        {5000000000LL, 11, "\x80\0\0\0\0\0\0\x01\x2a\x05\xf2\0"},
        {-1, 11, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"},
        {-315619200, 11, "\xff\xff\xff\xff\xff\xff\xff\xff\xed\x30\x08\x80"},
        {INT64_MIN, 11, "\xff\xff\xff\xff\x80\0\0\0\0\0\0\0"},
    };
    for (const auto& r : rows) {
        char field[12];
        std::memset(field, 'a', sizeof field);
        trov::llong_to_base256(field, r.value, r.n);
        EXPECT_EQ(bytes(field, static_cast<std::size_t>(r.n) + 1), bytes(r.field, static_cast<std::size_t>(r.n) + 1))
            << r.value;
        int64_t back = 0;
        EXPECT_TRUE(trov::base256_to_llong(field, r.n, &back)) << r.value;
        EXPECT_EQ(back, r.value);
    }
}

TEST(LocalRange, WarningTextAndNowarn) {
    testing::internal::CaptureStderr();
    trov::report_local_range("size", 0x200000000ULL, 42);
    std::string err = testing::internal::GetCapturedStderr();
    // Searched for rather than compared whole, because other text may stand before the colon.
    EXPECT_NE(err.find(": WARNING: size '8589934592' in header exceeds local range at 42.\n"),
              std::string::npos)
        << err;
    trov::mutable_settings().diagnostics.nowarn = 1;
    testing::internal::CaptureStderr();
    trov::report_local_range("rdevminor", 1, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Settings are shared by the whole process, so warnings are switched on again for later tests.
    trov::mutable_settings().diagnostics.nowarn = 0;
}

}  // namespace
