/*
 * Checks the header checksum code against ustar headers built in memory and against archives
 * written by tar programs found on the machine. A sum adds up the 512 bytes with the checksum
 * field counted as blanks, and bytes above 127 make the signed and unsigned sums differ; many
 * tests use a name with the byte 0xE9 for that reason. Which of the two applies is global state
 * that checksum_ok may switch while reading, so tests that depend on it or change it hold a
 * SignGuard and set a known mode first.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "formats/checksum.h"
#include "formats/header_types.h"
#include "formats/numbers.h"

namespace {

using Block = unsigned char[512];

// Copies exactly len bytes, zeros included, and checks no bounds: off + len must stay within 512.
void put(Block b, std::size_t off, const char* bytes, std::size_t len) { std::memcpy(b + off, bytes, len); }

// The header GNU tar 1.34 wrote for
//   tar --format=ustar --owner=user:1000 --group=staff:50 --mtime=@1700000000
//       --mode=0644 -cf a.tar NAME
// rebuilt byte by byte; GNU ends its octal fields with NUL, not blank.
void gnu_ustar_header(Block b, const char* name, const char* size, const char* chksum) {
    std::memset(b, 0, 512);
    put(b, 0, name, std::strlen(name));
    put(b, 100, "0000644", 8);
    put(b, 108, "0001750", 8);
    put(b, 116, "0000062", 8);
    // Twelve bytes are copied whatever the string's length, so callers pass 11 digits and rely on
    // the closing NUL as the twelfth. In the same way chksum must supply 8 bytes.
    put(b, 124, size, 12);
    put(b, 136, "14524770400", 12);
    put(b, 148, chksum, 8);
    b[156] = '0';
    // The literal is split because "\000" would be read as one octal escape. In two parts it gives
    // "ustar", a NUL and the version digits "00", 8 bytes in all.
    put(b, 257, "ustar\0" "00", 8);
    put(b, 265, "user", 4);
    put(b, 297, "staff", 5);
    put(b, 329, "0000000", 8);
    put(b, 337, "0000000", 8);
}

// Must be declared before the mode is changed, since it saves the value it finds; the destructor
// restores it even when an ASSERT leaves the test early.
struct SignGuard {
    bool saved = trov::checksum_is_signed();
    ~SignGuard() { trov::set_checksum_signed(saved); }
};

TEST(Checksum, MatchesHeadersWrittenByGnuTar) {
    SignGuard g;
    trov::set_checksum_signed(false);
    Block b;
    gnu_ustar_header(b, "hello.txt", "00000000006", "013057\0 ");
    EXPECT_EQ(trov::tcb_checksum(b), 013057);
    EXPECT_EQ(trov::tcb_checksum_unsigned(b), 013057);
    EXPECT_TRUE(trov::checksum_ok(b));

    // A name byte above 127: GNU tar sums unsigned; signed is 256 less per byte.
    gnu_ustar_header(b, "caf\xe9", "00000000001", "012233\0 ");
    EXPECT_EQ(trov::tcb_checksum_unsigned(b), 012233);
    // The byte 0xE9 counts as 233 unsigned and as -23 signed, a difference of 256.
    EXPECT_EQ(trov::tcb_checksum_signed(b), 012233 - 256);
}

// Archives written now by the peers installed on this machine.
TEST(Checksum, AgreesWithPeerArchivers) {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char dir[] = "/tmp/trov-cksum-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    // The temporary stream is closed at the end of the statement, so the data is on file before an
    // archiver runs. The name byte 0xE9 is what sets the two sums apart.
    std::ofstream(d + "/caf\xe9") << "data\n";
    struct { const char* tool; const char* args; } peers[] = {
        {"tar", "--format=ustar -cf"},
        {"bsdtar", "--format ustar -cf"},
    };
    int checked = 0;
    for (const auto& p : peers) {
        std::string archive = d + "/" + p.tool + ".tar";
        std::string cmd = std::string("cd ") + d + " && " + p.tool + " " + p.args + " " + archive +
                          " caf* 2>/dev/null";
        // A tool that is missing or fails is passed over; the test is skipped only when no tool
        // produced an archive. The shell pattern caf* keeps the raw byte out of the command.
        if (std::system(cmd.c_str()) != 0) continue;
        Block b = {};
        std::ifstream in(archive, std::ios::binary);
        in.read(reinterpret_cast<char*>(b), 512);
        ASSERT_EQ(in.gcount(), 512) << p.tool;
        unsigned long stored = trov::octal_to_ulong(reinterpret_cast<char*>(b) + 148, 8);
        EXPECT_EQ(static_cast<unsigned long>(trov::tcb_checksum_unsigned(b)), stored) << p.tool;
        // Makes sure the name really had a high byte; otherwise both sums would agree and the
        // check above would prove less.
        EXPECT_NE(static_cast<unsigned long>(trov::tcb_checksum_signed(b)), stored) << p.tool;
        checked++;
    }
    std::system(("rm -rf " + d).c_str());
    if (checked == 0) GTEST_SKIP() << "neither GNU tar nor bsdtar is installed";
}

TEST(Checksum, FieldContentNeverMatters) {
    Block a, b;
    gnu_ustar_header(a, "hello.txt", "00000000006", "013057\0 ");
    // Bytes of 0xFF would change either sum if the field were not replaced by blanks.
    gnu_ustar_header(b, "hello.txt", "00000000006", "\xff\xff\xff\xff\xff\xff\xff\xff");
    EXPECT_EQ(trov::tcb_checksum_unsigned(a), trov::tcb_checksum_unsigned(b));
    EXPECT_EQ(trov::tcb_checksum_signed(a), trov::tcb_checksum_signed(b));
}

TEST(Checksum, AllZeroBlockIsZeroAndBlanksCountOtherwise) {
    Block b = {};
    // A block of zeros gives 0 and not the 256 of eight blanks, which lets callers tell an end
    // block from a header.
    EXPECT_EQ(trov::tcb_checksum_unsigned(b), 0);
    EXPECT_EQ(trov::tcb_checksum_signed(b), 0);
    EXPECT_EQ(trov::bar_checksum(b), 0);
    // Any byte outside the field: its value plus eight blanks.
    b[0] = 'a';
    EXPECT_EQ(trov::tcb_checksum_unsigned(b), 'a' + 256);
    // A byte only inside the field still makes the block non-zero; it is
    // then replaced by the blanks.
    std::memset(b, 0, 512);
    b[150] = 1;
    EXPECT_EQ(trov::tcb_checksum_unsigned(b), 256);
}

TEST(Checksum, BarChecksumUsesFieldAt48) {
    SignGuard g;
    trov::set_checksum_signed(false);
    Block b = {};
    b[65] = 'V';
    b[48] = 0x7F;   // inside the bar field: ignored there
    b[148] = 0x10;  // inside the tar field: counted by bar
    // Each format skips its own field and counts the other's: 86 + 16 + 256 = 358 for bar, and 86
    // + 127 + 256 = 469 for tar.
    EXPECT_EQ(trov::bar_checksum(b), 'V' + 0x10 + 256);
    EXPECT_EQ(trov::tcb_checksum(b), 'V' + 0x7F + 256);
}

TEST(Checksum, SwitchesToSignedWhenOnlySignedMatches) {
    SignGuard g;
    trov::set_checksum_signed(false);
    Block b;
    char field[8] = {};
    gnu_ustar_header(b, "caf\xe9", "00000000001", "\0\0\0\0\0\0\0\0");
    // Stores the signed sum, 5275 - 256 = 5019, which the unsigned sum of this header cannot
    // match.
    trov::ulong_to_octal(field, 012233 - 256, 6, ' ');
    put(b, 148, field, 8);

    testing::internal::CaptureStderr();
    EXPECT_TRUE(trov::checksum_ok(b));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": WARNING: archive uses signed checksums.\n"), std::string::npos) << err;
    EXPECT_TRUE(trov::checksum_is_signed());

    // Stays signed for the next header; back to unsigned when only that fits.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(trov::checksum_ok(b));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    // Depends on the steps before: the mode is signed now, so the other sum tried is the unsigned
    // one, and it equals the value passed in.
    EXPECT_TRUE(trov::try_other_checksum_sign(b, 012233));
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": WARNING: archive uses unsigned checksums.\n"), std::string::npos) << err;
    EXPECT_FALSE(trov::checksum_is_signed());
}

TEST(Checksum, FailedSwitchKeepsSignedness) {
    SignGuard g;
    trov::set_checksum_signed(false);
    Block b;
    // The stored value fits neither sum, so the header is rejected without a warning and the mode
    // stays as it was.
    gnu_ustar_header(b, "caf\xe9", "00000000001", "0777777 ");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(trov::checksum_ok(b));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(trov::checksum_is_signed());
}

TEST(Checksum, WrittenFieldFollowsFillCharacter) {
    SignGuard g;
    trov::set_checksum_signed(false);
    Block b;
    gnu_ustar_header(b, "hello.txt", "00000000006", "\0\0\0\0\0\0\0\0");
    trov::write_checksum(b, '0');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b) + 148, 8), std::string("0013057 "));
    EXPECT_TRUE(trov::checksum_ok(b));

    // Clears the first result, so the comparison sees only what the second call writes.
    std::memset(b + 148, 0, 8);
    trov::write_checksum(b, ' ');
    // The length is given because the expected field ends in a NUL, which would otherwise be cut
    // off.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b) + 148, 8), std::string(" 13057 \0", 8));
    EXPECT_TRUE(trov::checksum_ok(b));

    // Signed sums are written when the run has switched to them.
    int saved = trov::props_type();
    // Without a fill argument the result depends on the current format, so it is fixed to ustar
    // here, where '0' is expected, and restored at the end.
    trov::set_props(trov::H_USTAR);
    std::memset(b + 148, 0, 8);
    // A high byte is needed here; with plain ASCII both sums are equal and the signed mode would
    // not show.
    b[0] = 0xE9;
    trov::set_checksum_signed(true);
    trov::write_checksum(b);
    EXPECT_EQ(trov::octal_to_ulong(reinterpret_cast<char*>(b) + 148, 8),
              static_cast<unsigned long>(trov::tcb_checksum_signed(b)));
    EXPECT_EQ(b[148], '0');
    trov::set_props(saved);
}

}  // namespace
