// The dump dates file's date reader and record line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "dump/dump_dates.h"

namespace {

struct DateCase {
    const char* text;
    bool ok;
    int64_t sec;
    int32_t usec;
    const char* rest;
};

TEST(DumpDates, ParsesSecondsAndFractions) {
    // The fraction is read as decimal places, so .5 gives 500000 and .000005 gives 5. Digits after
    // the sixth are cut, not rounded: .123456789 gives 123456. A sign applies to the seconds
    // alone, so -5.5 gives -5 and 500000. After the number only a blank or the end is accepted,
    // and parsing stops there.
    const DateCase cases[] = {
        {"1000000000", true, 1000000000, 0, ""},
        {"1000000000.5 x", true, 1000000000, 500000, " x"},
        {" \t1000000000.000005", true, 1000000000, 5, ""},
        {"1000000000.123456789", true, 1000000000, 123456, ""},
        {"1000000000.1234567891234 y", true, 1000000000, 123456, " y"},
        {"4000000000.25", true, 4000000000LL, 250000, ""},  // past 2038
        {"-5.5", true, -5, 500000, ""},
        {"1000000000x", false, 0, 0, nullptr},
        {"1000000000.5x", false, 0, 0, nullptr},
        {"", false, 0, 0, nullptr},
    };
    for (const DateCase& c : cases) {
        trov::DumpDate d{};
        const char* end = nullptr;
        testing::internal::CaptureStderr();
        bool ok = trov::parse_dump_date(c.text, &d, &end);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok) << c.text;
        if (!c.ok) {
            EXPECT_NE(err.find("Error parsing dump date"), std::string::npos) << c.text;
            continue;
        }
        EXPECT_EQ(d.sec, c.sec) << c.text;
        EXPECT_EQ(d.usec, c.usec) << c.text;
        EXPECT_STREQ(end, c.rest) << c.text;
    }
}

// The local-time text in a fixed zone; the zone of the run comes back after.
struct UtcZone {
    std::string old;
    bool had;
    UtcZone() : had(std::getenv("TZ") != nullptr) {
        // The value is copied before setenv() replaces it, as the pointer from getenv() may not
        // survive that.
        if (had) old = std::getenv("TZ");
        setenv("TZ", "UTC", 1);
        // Makes the C library take over the changed zone for later local-time conversions.
        tzset();
    }
    ~UtcZone() {
        if (had) setenv("TZ", old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

TEST(DumpDates, RecordLineLayout) {
    UtcZone utc;
    trov::DumpEntry e{"/abcdefg", 3, {1000000000, 5}, trov::DUMP_PARTIAL};
    EXPECT_EQ(trov::dump_record_line(e),
              "/abcdefg\t" + std::string(25, ' ') + " 3P 1000000000.000005 Sun Sep  9 01:46:40 2001\n");
    // The 8-character name above is followed by 25 blanks of fill, this 40-character one by none.
    // Without the partial flag the "P" after the level disappears too.
    e.name = std::string(40, 'n');
    e.flags = 0;
    e.level = 12;
    e.date = {4000000000LL, 0};
    EXPECT_EQ(trov::dump_record_line(e), std::string(40, 'n') + "\t 12 4000000000.000000 Tue Oct  2 07:06:40 2096\n");
}

}  // namespace
