// Writing extended header records: the length that counts its own digits,
// number and time values, character set conversion.
#include <gtest/gtest.h>

#include <string>

#include "base/messages.h"
#include "formats/charset.h"
#include "formats/pax/xheader_buffer.h"
#include "formats/pax/xheader_records.h"

namespace {

// Copies by count, so NUL bytes inside a record survive, and resets used so that the next record
// starts at the front of the buffer.
std::string taken() {
    trov::XhdrBuffer& b = trov::xhdr_buffer();
    std::string s(b.data, b.used);
    b.used = 0;
    return s;
}

std::string plain(std::string text) {
    std::string prefix = std::string(trov::program_name()) + ": ";
    for (size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, prefix.size());
    return text;
}

class RecordTest : public ::testing::Test {
protected:
    // The buffer and the character set are shared between tests; records left behind by a failed
    // test would otherwise come before the next one's.
    void SetUp() override {
        trov::xhdr_buffer().used = 0;
        trov::set_local_charset(trov::Charset::utf8);
    }
    void TearDown() override { trov::set_local_charset(trov::Charset::utf8); }
};

TEST_F(RecordTest, LengthCountsItsOwnDigits) {
    // A record of 10, 100 or 1000 bytes cannot exist: one more digit makes it
    // one byte longer still.
    struct { size_t body, total; } rows[] = {
        {4, 5}, {8, 9}, {9, 11}, {10, 12}, {97, 99}, {98, 101}, {99, 102},
        {996, 999}, {997, 1001}, {998, 1002}, {9995, 9999}, {9996, 10001},
    };
    // The body is everything but the digits. 8 plus one digit is 9, but 9 plus one would be 10,
    // which needs two digits, so the total is 11. Likewise 9996 plus four is 10000, five digits,
    // so 10001.
    for (auto r : rows) EXPECT_EQ(trov::xrecord_length(r.body), r.total) << r.body;
}

TEST_F(RecordTest, RecordsAtTheDigitBoundaries) {
    // The value length that makes the whole record reach each boundary.
    for (size_t vlen = 0; vlen < 1100; vlen++) {
        // The body is vlen + 4 bytes, so the jumps come at vlen 5 (9 to 11), 94 (99 to 101) and
        // 993 (999 to 1001). vlen 0 covers the empty value, "5 k=\n".
        std::string value(vlen, 'v');
        trov::xhdr_add_string("k", value.c_str(), -1, 0);
        std::string rec = taken();
        size_t sp = rec.find(' ');
        ASSERT_NE(sp, std::string::npos);
        EXPECT_EQ(std::stoul(rec.substr(0, sp)), rec.size()) << rec;
        EXPECT_EQ(rec.substr(sp), " k=" + value + "\n");
    }
}

TEST_F(RecordTest, NumbersAndStrings) {
    trov::xhdr_add_unsigned("uid", 4294967295u);
    trov::xhdr_add_signed("VELKOR.dev", -5);
    trov::xhdr_add_unsigned("size", 18446744073709551615ull);
    trov::xhdr_add_string("path", "dir", -1, trov::XS_SLASH);
    // The explicit length 5 carries the newline and the NUL through; the expected text below needs
    // its own byte count for the same reason.
    trov::xhdr_add_string("x", "a\nb\0c", 5, 0);
    const uint64_t inos[] = {12, 0, 34};
    trov::xhdr_add_inodes("VELKOR.dino", inos, 3);
    EXPECT_EQ(taken(), std::string("18 uid=4294967295\n"
                                   "17 VELKOR.dev=-5\n"
                                   "29 size=18446744073709551615\n"
                                   "13 path=dir/\n"
                                   "11 x=a\nb\0c\n"
                                   "23 VELKOR.dino=12 0 34\n",
                                   18 + 17 + 29 + 13 + 11 + 23));
}

TEST_F(RecordTest, TimesAreTheDecimalNumberOfSecondsAndNanoseconds) {
    // Nanoseconds count forward from sec even when it is negative, so the fraction cannot simply
    // be appended: -2 and 500000000 give -1.5. In -0.25 the sign must survive although the whole
    // part is 0.
    struct { int64_t sec; long nsec; const char* text; } rows[] = {
        {0, 0, "0.000000000"},
        {1700000000, 5, "1700000000.000000005"},
        {1, 500000000, "1.500000000"},
        {-1, 0, "-1.000000000"},
        // -2 s + 0.5 s and -1 s + 0.75 s
        {-2, 500000000, "-1.500000000"},
        {-1, 750000000, "-0.250000000"},
        {8589934592LL, 999999999, "8589934592.999999999"},
    };
    for (auto r : rows) {
        trov::xhdr_add_time("mtime", r.sec, r.nsec, "f");
        std::string rec = taken();
        EXPECT_EQ(rec.substr(rec.find(' ')), std::string(" mtime=") + r.text + "\n") << r.sec;
    }
}

TEST_F(RecordTest, BadNanosecondsAreReportedAndWrittenAsZero) {
    testing::internal::CaptureStderr();
    // One more than the largest value accepted above, 999999999. Only the fraction is dropped; the
    // 7 seconds are kept.
    trov::xhdr_add_time("atime", 7, 1000000000, "some/file");
    EXPECT_EQ(plain(testing::internal::GetCapturedStderr()),
              "Bad 'atime' nsec value 1000000000 for 'some/file' at 0.\n");
    EXPECT_EQ(taken(), "21 atime=7.000000000\n");
}

TEST_F(RecordTest, Latin1IsConvertedAndTheLengthFollows) {
    trov::set_local_charset(trov::Charset::latin1);
    trov::xhdr_add_string("path", "a\xE4\xB5", -1, trov::XS_UTF8);
    EXPECT_EQ(taken(), "14 path=a\xC3\xA4\xC2\xB5\n");
    // 97 body bytes estimated (a record of 99), 106 written: the length
    // gets a third digit and the body moves.
    std::string value(81, 'x');
    value += std::string(9, '\xE9');
    trov::xhdr_add_string("path", value.c_str(), -1, trov::XS_UTF8);
    std::string rec = taken();
    EXPECT_EQ(rec.size(), 109u);
    // The front shows the new length directly before the body, the end that the last converted
    // character was not cut off by the move.
    EXPECT_EQ(rec.substr(0, 10), "109 path=x");
    EXPECT_EQ(rec.substr(rec.size() - 3), "\xC3\xA9\n");
    // Under UTF-8 the bytes pass unchanged.
    trov::set_local_charset(trov::Charset::utf8);
    // A lone 0xE4 is not valid UTF-8, so this also shows that the bytes are not checked.
    trov::xhdr_add_string("path", "a\xE4", -1, trov::XS_UTF8);
    EXPECT_EQ(taken(), "11 path=a\xE4\n");
}

TEST_F(RecordTest, BufferSavedAndRestored) {
    trov::xhdr_add_unsigned("uid", 1);
    // Saving must detach the bytes, not just reset the count: the gid record is as long as the uid
    // record and would overwrite it in shared storage.
    trov::XhdrBuffer saved = trov::xhdr_save();
    EXPECT_EQ(trov::xhdr_used(), 0u);
    trov::xhdr_add_unsigned("gid", 2);
    EXPECT_EQ(taken(), "8 gid=2\n");
    trov::xhdr_restore(saved);
    EXPECT_EQ(taken(), "8 uid=1\n");
}

TEST_F(RecordTest, BufferGrowsForLargeValues) {
    std::string big(300000, 'z');
    // The body is 300024 bytes and six digits make 300030. The storage must grow in steps of 4096,
    // here to at least 303104.
    trov::xhdr_add_string("VELKOR.xattr.user.big", big.data(), static_cast<long>(big.size()), 0);
    std::string rec = taken();
    EXPECT_EQ(rec.substr(0, 7), "300030 ");
    EXPECT_EQ(rec.size(), 300030u);
    EXPECT_EQ(trov::xhdr_buffer().size % 4096, 0u);
}

}  // namespace
