// The statistics lines, their signal-safe twin, the guard and the problem
// summary.
#include <cstdio>

#include "base/errctl.h"
#include "base/messages.h"
#include "buffer_fixture.h"
#include "driver/wiring.h"

using namespace buffer_test;

namespace {

std::string plain(std::string text) {
    std::string prefix = std::string(trov::program_name()) + ": ";
    for (size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, prefix.size());
    return text;
}

// The framework redirects descriptor 2 itself, so this catches text written through stdio as well
// as bytes sent straight to the descriptor, as signal-safe code must do.
std::string captured(void (*fn)()) {
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

// Writes the counters directly, so a test can ask for any totals without moving data. Earlier
// figures default to zero, which leaves out the second line with the grand total.
void set_figures(int record_size, int64_t records, int64_t partial, int64_t prev_records = 0,
                 int64_t prev_partial = 0) {
    trov::ArchiveStats& st = trov::archive_stats();
    st.record_size = record_size;
    st.records = records;
    st.partial_bytes = partial;
    st.previous_records = prev_records;
    st.previous_partial_bytes = prev_partial;
}

}  // namespace

using StatisticsTest = BufferTest;

TEST_F(StatisticsTest, LineFiguresForKnownTransfers) {
    struct Case {
        int record_size;
        // The total is records * record_size + partial, and the previous figures are added only
        // for the Total line: 6 * 10240 + 512 = 61952 bytes.
        int64_t records, partial, prev_records, prev_partial;
        // Kilobytes are cut to two decimals, not rounded: 100 / 1024 is 0.0976 and prints as 0.09,
        // and 1023 / 1024 prints as 0.99. The row with 1000000000 records needs more than 32 bits
        // for its total.
        const char* expected;
    } cases[] = {
        {10240, 0, 0, 0, 0, "0 blocks + 0 bytes (total of 0 bytes = 0.00k).\n"},
        {10240, 3, 0, 0, 0, "3 blocks + 0 bytes (total of 30720 bytes = 30.00k).\n"},
        {10240, 1, 1536, 0, 0, "1 blocks + 1536 bytes (total of 11776 bytes = 11.50k).\n"},
        {512, 0, 1023, 0, 0, "0 blocks + 1023 bytes (total of 1023 bytes = 0.99k).\n"},
        {512, 0, 100, 0, 0, "0 blocks + 100 bytes (total of 100 bytes = 0.09k).\n"},
        {512, 0, 11, 0, 0, "0 blocks + 11 bytes (total of 11 bytes = 0.01k).\n"},
        {10240, 1000000000, 0, 0, 0,
         "1000000000 blocks + 0 bytes (total of 10240000000000 bytes = 10000000000.00k).\n"},
        {10240, 2, 0, 4, 512,
         "2 blocks + 0 bytes (total of 20480 bytes = 20.00k).\n"
         "Total 6 blocks + 512 bytes (total of 61952 bytes = 60.50k).\n"},
    };
    // The printers also check the guard behind the buffer, so a buffer has to be set up even
    // though nothing is transferred.
    trov::setup_buffer(20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        set_figures(c.record_size, c.records, c.partial, c.prev_records, c.prev_partial);
        // Kept with its program-name prefix, so the comparison with the signal-safe form covers
        // the prefix too.
        std::string normal = captured(trov::print_statistics);
        EXPECT_EQ(plain(normal), c.expected);
        // The signal-safe form prints the very same bytes.
        EXPECT_EQ(captured(trov::print_statistics_async), normal);
    }
}

TEST_F(StatisticsTest, TimeLineFollowsTheTotals) {
    trov::mutable_settings().diagnostics.time = 1;
    use_archives({"a.tar"}, true);
    start(20);
    // 100 records of 10240 bytes make exactly 1000k, which keeps the expected rate easy to work
    // out.
    set_figures(10240, 100, 0);
    for (auto fn : {trov::print_statistics, trov::print_statistics_async}) {
        std::string out = plain(captured(fn));
        // The elapsed time differs from run to run, so only the text before it is compared
        // literally and the rest is parsed.
        const std::string lead = "1000.00k).\nTotal time ";
        size_t at = out.find(lead);
        ASSERT_NE(at, std::string::npos) << out;
        unsigned sec = 0, msec = 0;
        unsigned long long rate = 0;
        int used = 0;
        std::string tail = out.substr(at + lead.size());
        // %n stores how many characters were consumed but doesn't count as a conversion, hence 3
        // and not 4. Comparing it with the length of the tail shows that nothing follows the line.
        ASSERT_EQ(std::sscanf(tail.c_str(), "%u.%3usec (%llu kBytes/sec)\n%n", &sec, &msec, &rate, &used), 3)
            << out;
        EXPECT_EQ(static_cast<size_t>(used), tail.size()) << out;
        // %3u would also accept one or two digits, so the position of the s proves that the
        // milliseconds are padded with zeros.
        EXPECT_EQ(tail[tail.find('.') + 4], 's') << out;  // three digits of milliseconds
        // The rate is worked out from the printed time: 1000k in 4 ms gives 250000. A time below
        // one millisecond prints as 0 and is taken as 1, which avoids dividing by zero.
        EXPECT_EQ(rate, 1000ULL * 1000 / std::max(1u, sec * 1000 + msec));
    }
}

TEST_F(StatisticsTest, QuietRunsStillCheckTheGuard) {
    trov::setup_buffer(20);
    // Suppresses the figures only; the guard check still runs and prints, as the second half
    // shows.
    trov::mutable_settings().diagnostics.no_statistics = 1;
    EXPECT_EQ(captured(trov::print_statistics), "");
    EXPECT_EQ(captured(trov::print_statistics_async), "");

    // Anything written past the buffer shows at the next statistics.
    trov::buffer_start()[trov::record_size() + 1] = 'x';
    // The changed byte is the second one behind the record. Both printers report it, the second as
    // well, so reporting doesn't repair the guard.
    const char* overwritten = "The buffer has been overwritten, please contact the author.\n";
    EXPECT_EQ(plain(captured(trov::print_statistics)), overwritten);
    EXPECT_EQ(plain(captured(trov::print_statistics_async)), overwritten);
    // With U back in the second byte the check passes again, even though the first byte now holds
    // a blank.
    trov::buffer_start()[trov::record_size() + 1] = 'U';
    trov::buffer_start()[trov::record_size()] = ' ';  // a blank first byte is allowed
    EXPECT_EQ(captured(trov::print_statistics), "");
}

// Marking the process as the fifo child silences both the statistics and the problem summary, but
// the summary still returns 1, so the problem isn't lost from the result.
TEST_F(StatisticsTest, FifoChildStaysQuiet) {
    trov::setup_buffer(20);
    trov::mark_fifo_child();
    EXPECT_EQ(captured(trov::print_statistics), "");
    trov::count_problem(trov::Problem::open);
    testing::internal::CaptureStderr();
    EXPECT_EQ(trov::problem_summary(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(StatisticsTest, ProblemSummaryLines) {
    using P = trov::Problem;
    const std::string head =
        "The following problems occurred during archive processing:\n";
    struct Case {
        // Pairs of a problem and how often to count it; kinds not named stay at zero and print as
        // 0 in the lines that appear.
        std::vector<std::pair<P, int>> counts;
        // These lines appear only when one of their counts isn't zero. Their order is fixed and
        // not that of counting: the last row counts xattr_set first, yet the time and modes line
        // comes before it.
        std::string lines;  // after the two lines that always come
    } cases[] = {
        {{{P::stat, 1}, {P::open, 2}, {P::read_write, 3}, {P::size_changed, 4}}, ""},
        {{{P::missing_links, 5}, {P::name_too_long, 6}, {P::file_too_big, 7}, {P::not_dumped, 8}}, ""},
        {{{P::mode_set, 2}}, "Cannot set: time 0, modes 2.\n"},
        {{{P::security_link, 1}}, "Skipped for security reason: path name 0, link name 1.\n"},
        {{{P::same_file, 3}}, "Skipped same file 3.\n"},
        {{{P::bad_acl, 1}, {P::acl_read, 2}}, "Cannot get ACL: 2 set ACL: 0. Bad ACL 1.\n"},
        {{{P::xattr_set, 4}, {P::time_set, 1}},
         "Cannot set: time 1, modes 0.\nCannot get xattr: 0 set xattr: 4.\n"},
    };
    trov::setup_buffer(20);
    for (const Case& c : cases) {
        // The counters are global and only grow, so without this each case would also report the
        // problems of the cases before it.
        for (auto& p : trov::archive_stats().problems) p.store(0);
        int n[trov::PROBLEM_COUNT] = {};
        for (auto [p, count] : c.counts) {
            n[static_cast<int>(p)] = count;
            // count_problem() adds one per call, so a count of 3 takes three calls.
            for (int i = 0; i < count; i++) trov::count_problem(p);
        }
        auto at = [&n](P p) { return std::to_string(n[static_cast<int>(p)]); };
        std::string expected = head + "Cannot: stat " + at(P::stat) + ", open " + at(P::open) +
                               ", read/write " + at(P::read_write) + ". Size changed " +
                               at(P::size_changed) + ".\n" + "Missing links " + at(P::missing_links) +
                               ", Name too long " + at(P::name_too_long) + ", File too big " +
                               at(P::file_too_big) + ", Not dumped " + at(P::not_dumped) + ".\n" +
                               c.lines;
        testing::internal::CaptureStderr();
        EXPECT_EQ(trov::problem_summary(), 1);
        EXPECT_EQ(plain(testing::internal::GetCapturedStderr()), expected);
    }
}

TEST_F(StatisticsTest, ProblemSummaryIsQuietButCountsUnderNowarn) {
    trov::setup_buffer(20);
    testing::internal::CaptureStderr();
    // With nothing counted the summary returns 0 and prints nothing; with nowarn set it is just as
    // quiet but returns 1.
    EXPECT_EQ(trov::problem_summary(), 0);
    trov::mutable_settings().diagnostics.nowarn = 1;
    trov::count_problem(trov::Problem::stat);
    EXPECT_EQ(trov::problem_summary(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(StatisticsTest, ExitWithReportReportsAndExitsWithTheCode) {
    trov::setup_buffer(20);
    set_figures(10240, 2, 0);
    trov::count_problem(trov::Problem::stat);
    // Each exit happens in a child process, so the figures and counts set above remain for the
    // second check.
    EXPECT_EXIT(trov::exit_with_report(7), testing::ExitedWithCode(7),
                "2 blocks \\+ 0 bytes .*\n.*The following problems occurred");
    // An exit status keeps only the low eight bits, so -1 arrives as 255.
    EXPECT_EXIT(trov::fatal_cannot_recover(-1), testing::ExitedWithCode(255),
                "Cannot recover from error - exiting.\n.*2 blocks");
}

TEST_F(StatisticsTest, ErrorControlAbortPrintsTheStatistics) {
    // Connects the statistics printers to the error control before the abort, whose output must
    // include the figures: 4 * 10240 = 40960 bytes.
    trov::wire_statistics_printers();
    trov::setup_buffer(20);
    set_figures(10240, 4, 0);
    trov::mutable_settings().diagnostics.abort_on_error = 1;  // every problem is fatal
    trov::mutable_settings().operation.create = 0;
    EXPECT_EXIT(trov::error_abort(trov::ErrorCondition::STAT, "f", true), testing::ExitedWithCode(253),
                "Error is considered fatal, aborting.\n.*4 blocks \\+ 0 bytes \\(total of 40960 bytes");
}
