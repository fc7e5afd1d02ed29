// Character set conversion of extended header texts, and the text form of
// file flags.
#include <gtest/gtest.h>

#include <linux/fs.h>
#include <string>

#include "formats/charset.h"
#include "formats/fflags_text.h"

namespace {

// The local character set is global state, so TearDown sets it back to UTF-8 for the tests that
// follow.
class Latin1Test : public ::testing::Test {
protected:
    void SetUp() override { trov::set_local_charset(trov::Charset::latin1); }
    void TearDown() override { trov::set_local_charset(trov::Charset::utf8); }
    // Returns the success flag and the converted text. The length is used after a failure as well,
    // because the text with its replacements is still of interest then.
    std::pair<bool, std::string> from(const std::string& in) {
        std::string out(in.size() + 1, '\0');
        size_t n = 0;
        bool ok = trov::from_utf8(in.data(), in.size(), out.data(), &n);
        out.resize(n);
        return {ok, out};
    }
};

// Latin-1 needs at most two bytes of UTF-8 per character, hence the two-byte buffer: 0xE9 becomes
// C3 A9 and comes back as 0xE9. Zero is left out.
TEST_F(Latin1Test, EveryByteRoundTrips) {
    for (int c = 1; c < 256; c++) {
        char in = static_cast<char>(c);
        char utf[2];
        size_t n = trov::to_utf8(&in, 1, utf);
        ASSERT_EQ(n, c < 0x80 ? 1u : 2u) << c;
        EXPECT_TRUE(trov::valid_utf8(utf, n)) << c;
        auto back = from(std::string(utf, n));
        EXPECT_TRUE(back.first);
        EXPECT_EQ(back.second, std::string(1, in)) << c;
    }
}

TEST_F(Latin1Test, CharactersWithoutALocalForm) {
    // Each character without a local form becomes one '_' and turns the result false, but
    // conversion goes on behind it. In "a\xE2\x82\xACz" the lead byte gives '_', two bytes are
    // skipped, and 'z' is kept.
    struct { std::string in; std::string out; bool ok; } rows[] = {
        {"\xC0\xC1", "\x41", true},              // lead 0xC0: next & 0x7F
        {"\xC1\x81", "\x41", true},              // lead 0xC1: (next & 0x7F) | 0x40
        {"a\xE2\x82\xACz", "a_z", false},        // three-byte form: two skipped
        {"\xF0\x9F\x98\x80!", "_!", false},      // four-byte form: three skipped
        {"\xFC\x80\x80\x80\x80\x80=", "_=", false},
        {"\xFE\xC0\xC1x", "_x", false},          // 0xFE: bytes of 0xC0 and above
        {"\x80x", "_", false},                   // a stray continuation skips one
        {"ab\xC3", "ab_", false},                // cut short
    };
    for (const auto& r : rows) {
        auto got = from(r.in);
        EXPECT_EQ(got.first, r.ok) << r.in;
        EXPECT_EQ(got.second, r.out) << r.in;
    }
}

TEST(Utf8, ValidityAndPassThrough) {
    trov::set_local_charset(trov::Charset::utf8);
    // Among the invalid rows, C0 AF and E0 80 AF are overlong forms, ED A0 80 is a surrogate, and
    // F4 90 80 80 lies above U+10FFFF.
    struct { std::string s; bool valid; } rows[] = {
        {"plain", true}, {"J\xC3\xBCrgen", true}, {"\xE2\x82\xAC", true}, {"\xF0\x9F\x98\x80", true},
        {"\xFF", false}, {"\xC3", false}, {"\xC0\xAF", false}, {"\xE0\x80\xAF", false},
        {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"\xE2\x82", false}, {"a\x80", false},
    };
    for (const auto& r : rows) EXPECT_EQ(trov::valid_utf8(r.s.data(), r.s.size()), r.valid) << r.s;
    // With UTF-8 as the local set nothing is checked or converted: even invalid bytes are copied
    // unchanged.
    std::string odd = "\xFF\xC3(";
    char out[8];
    EXPECT_EQ(trov::to_utf8(odd.data(), odd.size(), out), odd.size());
    EXPECT_EQ(std::string(out, odd.size()), odd);
}

TEST(FileFlags, TextFormBothWays) {
    uint32_t all = FS_APPEND_FL | FS_IMMUTABLE_FL | FS_NODUMP_FL | FS_NOATIME_FL;
    EXPECT_EQ(trov::fflags_to_text(all), "sappnd,schg,nodump,noatime");
    EXPECT_EQ(trov::fflags_to_text(0), "");
    // Bits without a name are left out.
    EXPECT_EQ(trov::fflags_to_text(FS_NODUMP_FL | 0x40000000u), "nodump");
    uint32_t f = 0;
    std::string text = "schg,nodump";
    EXPECT_TRUE(trov::text_to_fflags(text.data(), text.size(), &f));
    EXPECT_EQ(f, uint32_t{FS_IMMUTABLE_FL | FS_NODUMP_FL});
    // Other spellings and a blank after the comma are accepted. The unknown name makes the result
    // false, yet the known flags are still stored. The nodump bit from the call before is gone, so
    // the value is replaced, not added to.
    text = "uchg, sappend,bogus";
    EXPECT_FALSE(trov::text_to_fflags(text.data(), text.size(), &f));
    EXPECT_EQ(f, uint32_t{FS_IMMUTABLE_FL | FS_APPEND_FL});
    // Tries each of the 32 bits; shifting the highest one out leaves 0 and ends the loop. Bits
    // without a name give an empty text and are passed over.
    for (uint32_t bit = 1; bit; bit <<= 1) {
        std::string t = trov::fflags_to_text(bit);
        if (t.empty()) continue;
        uint32_t back = 0;
        EXPECT_TRUE(trov::text_to_fflags(t.data(), t.size(), &back)) << t;
        EXPECT_EQ(back, bit) << t;
    }
}

}  // namespace
