/*
 * Checks message formatting, error text lookup and the exit handler list. The handler tests share
 * one string to which the handlers append, so its final text shows which of them ran, in what
 * order and with which code. The list outlives a single test, so each round has to empty it before
 * the next one registers anything.
 */
#include <gtest/gtest.h>

#include <cstdarg>

#include "base/messages.h"

using trov::format;

namespace {
// Hands its own variable arguments to format as a va_list pointer, which %r consumes together with
// the inner format.
std::string via_r(const char* outer, const char* inner, ...) {
    va_list ap;
    va_start(ap, inner);
    std::string s = format(outer, inner, &ap);
    va_end(ap);
    return s;
}
}  // namespace

#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
TEST(Format, PercentRFormatsCallersArgumentsInPlace) {
    EXPECT_EQ(via_r("a %r z", "<%s|%d|%05.1f>", "x", 42, 3.14159), "a <x|42|003.1> z");
    EXPECT_EQ(via_r("%r", "%lld %llu %%", -5LL, 7ULL), "-5 7 %");
    EXPECT_EQ(format("%*d|%-4s|%c", 4, 7, "ab", 'q'), "   7|ab  |q");
}

TEST(Messages, ErrorTextForUnknownNumberIsAbsent) {
    EXPECT_EQ(trov::error_text(99999), nullptr);
    ASSERT_NE(trov::error_text(2), nullptr);
}

namespace {
std::string order;
void record(int code, void* arg) { order += static_cast<const char*>(arg) + std::to_string(code); }
}  // namespace

TEST(Messages, ExitHandlersRunNewestFirstOnce) {
    order.clear();
    ASSERT_EQ(trov::add_exit_handler(record, (void*)"A"), 0);
    ASSERT_EQ(trov::add_exit_handler(record, (void*)"B"), 0);
    trov::run_exit_handlers(3);
    // The first run emptied the list, so code 4 must not show up.
    trov::run_exit_handlers(4);
    EXPECT_EQ(order, "B3A3");
}

// A report handler keeps its place among the others, but only a reporting
// exit runs it; the others drop it.
TEST(Messages, ReportHandlersRunInTheirPlaceOnlyWhenReporting) {
    for (bool report : {false, true}) {
        order.clear();
        ASSERT_EQ(trov::add_exit_handler(record, (void*)"A"), 0);
        ASSERT_EQ(trov::add_report_handler(record, (void*)"R"), 0);
        ASSERT_EQ(trov::add_exit_handler(record, (void*)"B"), 0);
        trov::run_exit_handlers(5, report);
        // Had the first run left R in the list, this reporting run would add R6.
        trov::run_exit_handlers(6, true);
        EXPECT_EQ(order, report ? "B5R5A5" : "B5A5") << report;
    }
}
