/*
 * Tests the rules that decide whether a problem is hidden, reported, counted or fatal. Rule lines
 * are added first, then the single decisions are queried or a whole report is made, and its return
 * value, output, counters and interrupt count are compared. All of this state is global, so the
 * fixture resets it around each test. An abort ends the process with 253 unless an archive is
 * being created, when it only raises interrupt_count; rule lines that cannot be parsed end it with
 * 255. Such exits are observed in death-test children.
 */
#include "base/errctl.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/archive_stats.h"
#include "base/getargs.h"
#include "base/messages.h"
#include "base/settings.h"

using trov::ErrorCondition;
using EC = trov::ErrorCondition;

namespace {

std::string prog() { return std::string(trov::program_name()) + ": "; }

// Escapes a literal text for the death-test regular expression.
std::string literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// The counters are indexed by the numeric value of the problem.
int problems(trov::Problem p) { return trov::archive_stats().problems[static_cast<int>(p)].load(); }

class ErrorControl : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset() {
        trov::clear_error_rules();
        trov::mutable_settings().diagnostics.abort_on_error = 0;
        // With create at 0 an abort really ends the process, so tests that want to survive one
        // must set it to 1.
        trov::mutable_settings().operation.create = 0;
        for (auto& counter : trov::archive_stats().problems) counter.store(0);
        trov::interrupt_count = 0;
        trov::set_statistics_printer(nullptr);
    }

    static void rules(std::initializer_list<const char*> lines) {
        // The order of the lines matters: rules are kept in the order they were added and the
        // first match decides.
        for (const char* line : lines) trov::add_error_rule_line(line);
    }

    std::string temp_file(const std::string& contents) {
        char path[] = "/tmp/errctl_test_XXXXXX";
        // mkstemp() replaces the X characters in the array itself, so the array holds the real
        // name afterwards.
        int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
        close(fd);
        files_.push_back(path);
        return path;
    }

    ~ErrorControl() override {
        // The destructor runs after TearDown(), so the rule files exist for the whole test.
        for (const std::string& f : files_) unlink(f.c_str());
    }

private:
    std::vector<std::string> files_;
};

// The expected answers for one condition and name. Hidden and warn-only are separate answers: a
// problem can be both, as with GROW below, or warn-only without being hidden once ABORT is added.
struct Decision {
    EC cond;
    const char* name;
    bool hidden;
    bool warn_only;
    bool fatal;     // without -e
    bool fatal_e;   // with -e
};

TEST_F(ErrorControl, DecisionTable) {
    // Each condition below is traced against these lines from left to right. WRITE on quiet/x
    // reaches the ALL line first and is hidden; on loud/x that line fails to match and ABORT|ALL
    // makes it fatal. In {a!b} the "!" separates alternatives, so b/f matches and c/f does not.
    // GETACL on "x" finds no rule and is fatal only with -e.
    rules({"OPEN *.tmp", "ABORT|READ *", "ABORT|WARN|STAT *", trov::DATA_CHANGE_WARN_RULE,
           "ALL quiet/*", "ABORT|ALL loud/*", "DIFF d*", "SETTIME|SETMODE {a!b}/*"});
    const Decision table[] = {
        {EC::OPEN, "a.tmp", true, false, false, false},
        {EC::OPEN, "dir/a.tmp", true, false, false, false},
        {EC::OPEN, "a.tmpx", false, false, false, true},   // the pattern must match the whole name
        {EC::READ, "x", false, false, true, true},
        {EC::STAT, "x", false, true, true, true},
        {EC::GROW, "x", true, true, false, false},
        {EC::SHRINK, "x", true, true, false, false},
        {EC::OPEN, "quiet/x", true, true, false, false},   // ALL carries WARN
        {EC::WRITE, "quiet/x", true, true, false, false},  // first matching rule wins
        {EC::WRITE, "loud/x", false, true, true, true},
        {EC::DIFF, "quiet/x", false, false, false, true},  // ALL does not cover DIFF
        {EC::DIFF, "dfile", true, false, false, false},
        {EC::SETMODE, "b/f", true, false, false, false},
        {EC::SETTIME, "c/f", false, false, false, true},
        {EC::GETACL, "x", false, false, false, true},
    };
    for (int e = 0; e <= 1; e++) {
        trov::mutable_settings().diagnostics.abort_on_error = e;
        for (const Decision& d : table) {
            SCOPED_TRACE(std::string(d.name) + " cond " + std::to_string(static_cast<unsigned>(d.cond)) +
                         " e=" + std::to_string(e));
            EXPECT_EQ(trov::errhidden(d.cond, d.name), d.hidden);
            EXPECT_EQ(trov::error_warn_only(d.cond, d.name), d.warn_only);
            // The last argument false asks for the decision without carrying it out; with true the
            // fatal rows would end the test process here.
            EXPECT_EQ(trov::error_abort(d.cond, d.name, false), e ? d.fatal_e : d.fatal);
        }
    }
    EXPECT_EQ(trov::interrupt_count, 0);  // act=false never acts
}

TEST_F(ErrorControl, ReportProblemProtocol) {
    rules({"OPEN *.tmp", "ABORT|WARN|STAT *", "ABORT|READ *"});
    trov::mutable_settings().operation.create = 1;  // creating: an abort only raises interrupt_count
    const std::string enoent = trov::error_text(ENOENT);
    // One report and all its effects. The error number -1 leaves the system's error text out of
    // the message. An OPEN without a rule is printed and counted; the STAT row is printed and
    // raises interrupt_count but is not counted, because its rule has WARN, while the READ row,
    // with ABORT alone, is counted as well.
    struct Row {
        EC cond;
        const char* name;
        int err;
        bool reported;
        int open, stat, read_write;
        int interrupts;
        std::string out;
    } table[] = {
        {EC::OPEN, "a.tmp", ENOENT, false, 0, 0, 0, 0, ""},
        {EC::OPEN, "b.c", ENOENT, true, 1, 0, 0, 0, prog() + enoent + ". Cannot open 'b.c'.\n"},
        {EC::STAT, "s", -1, true, 0, 0, 0, 1,
         prog() + "Cannot open 's'.\n" + prog() + "Error is considered fatal, aborting.\n"},
        {EC::READ, "r", -1, true, 0, 0, 1, 1,
         prog() + "Cannot open 'r'.\n" + prog() + "Error is considered fatal, aborting.\n"},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(r.name);
        // The expected values are absolute, so each row starts from zero.
        for (auto& counter : trov::archive_stats().problems) counter.store(0);
        trov::interrupt_count = 0;
        ::testing::internal::CaptureStderr();
        bool reported = trov::report_problem(r.cond, r.name, r.err, "Cannot open '%s'.\n", r.name);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), r.out);
        EXPECT_EQ(reported, r.reported);
        EXPECT_EQ(problems(trov::Problem::open), r.open);
        EXPECT_EQ(problems(trov::Problem::stat), r.stat);
        EXPECT_EQ(problems(trov::Problem::read_write), r.read_write);
        EXPECT_EQ(trov::interrupt_count, r.interrupts);
    }
}

TEST_F(ErrorControl, EveryConditionCountsIntoItsCounter) {
    using P = trov::Problem;
    // Several conditions share a counter. GROW counts as a changed size, but SHRINK goes to
    // read_write together with READ, WRITE and READLINK. DIFF has no counter, and its -1 equals no
    // index in the loop below.
    const std::pair<EC, int> table[] = {
        {EC::STAT, int(P::stat)},           {EC::GETACL, int(P::acl_read)},
        {EC::OPEN, int(P::open)},           {EC::READ, int(P::read_write)},
        {EC::WRITE, int(P::read_write)},    {EC::GROW, int(P::size_changed)},
        {EC::SHRINK, int(P::read_write)},   {EC::MISSLINK, int(P::missing_links)},
        {EC::NAMETOOLONG, int(P::name_too_long)}, {EC::FILETOOBIG, int(P::file_too_big)},
        {EC::SPECIALFILE, int(P::not_dumped)}, {EC::READLINK, int(P::read_write)},
        {EC::GETXATTR, int(P::xattr_read)}, {EC::SETTIME, int(P::time_set)},
        {EC::SETMODE, int(P::mode_set)},    {EC::SECURITY, int(P::security_path)},
        {EC::LSECURITY, int(P::security_link)}, {EC::SAMEFILE, int(P::same_file)},
        {EC::BADACL, int(P::bad_acl)},      {EC::SETACL, int(P::acl_set)},
        {EC::SETXATTR, int(P::xattr_set)},  {EC::DIFF, -1},
    };
    for (const auto& [cond, counter] : table) {
        SCOPED_TRACE(static_cast<unsigned>(cond));
        for (auto& c : trov::archive_stats().problems) c.store(0);
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(trov::report_problem(cond, "f", -1, "problem\n"));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), prog() + "problem\n");
        // Looks at all counters, so a count that lands in a second place is noticed too.
        for (int i = 0; i < trov::PROBLEM_COUNT; i++)
            EXPECT_EQ(trov::archive_stats().problems[i].load(), i == counter ? 1 : 0) << "counter " << i;
    }
}

TEST_F(ErrorControl, DataChangeWarnHidesGrowAndShrink) {
    trov::add_error_rule_line(trov::DATA_CHANGE_WARN_RULE);
    // Abort on error is on, yet neither call may abort: a rule that covers a problem takes
    // precedence over -e.
    trov::mutable_settings().diagnostics.abort_on_error = 1;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(trov::report_problem(EC::GROW, "dir/f", -1, "'%s' changed size.\n", "dir/f"));
    EXPECT_FALSE(trov::report_problem(EC::SHRINK, "g", -1, "'%s' changed size.\n", "g"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(problems(trov::Problem::size_changed), 0);
    EXPECT_EQ(problems(trov::Problem::read_write), 0);
    EXPECT_EQ(trov::interrupt_count, 0);
}

TEST_F(ErrorControl, NullNameIsReportedAndFindsNoRule) {
    // This pattern would match any real name, so a false result shows that the missing name was
    // turned away before any matching. The 0x4 in the message is the value of OPEN.
    rules({"OPEN *"});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(trov::errhidden(EC::OPEN, nullptr));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              prog() + "Implementation botch for errhidden(0x4, NULL)\n" + prog() +
                  "Please report this bug!\n" + prog() + "Error cannot be ignored.\n");
}

// A problem whose message was printed where it was found follows the same
// rules, and prints nothing more than an abort's own line.
TEST_F(ErrorControl, FoundProblemIsCountedByTheRules) {
    rules({"NAMETOOLONG hidden*", "WARN|NAMETOOLONG warned*", "ABORT|NAMETOOLONG fatal*"});
    trov::mutable_settings().operation.create = 1;
    // The rule with WARN gives the same result here as the one without: nothing is reported or
    // counted. "plain" meets no rule and is counted, and "fatal" is counted and raises
    // interrupt_count once.
    const struct {
        const char* name;
        bool reported;
        int counted;
        int interrupts;
        std::string err;
    } table[] = {
        {"hidden", false, 0, 0, ""},
        {"warned", false, 0, 0, ""},
        {"plain", true, 1, 0, ""},
        {"fatal", true, 1, 1, prog() + "Error is considered fatal, aborting.\n"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        for (auto& counter : trov::archive_stats().problems) counter.store(0);
        trov::interrupt_count = 0;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(trov::count_found_problem(EC::NAMETOOLONG, c.name), c.reported);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(problems(trov::Problem::name_too_long), c.counted);
        EXPECT_EQ(trov::interrupt_count, c.interrupts);
    }
}

// Writes to stderr because that is the stream a death test compares.
void print_fake_statistics() { std::fputs("STATISTICS\n", stderr); }

TEST_F(ErrorControl, AbortWhenNotCreatingPrintsStatisticsAndExits253) {
    trov::set_statistics_printer(print_fake_statistics);
    rules({"ABORT|READ *"});
    // The expected text also fixes the order: the message, the abort line, then the statistics,
    // and only after them the exit.
    EXPECT_EXIT(trov::report_problem(EC::READ, "f", EIO, "Read error on '%s'.\n", "f"),
                ::testing::ExitedWithCode(253),
                literal(std::string(trov::error_text(EIO)) + ". Read error on 'f'.\n" + prog() +
                        "Error is considered fatal, aborting.\nSTATISTICS\n"));
    // Without a printer the exit is the same.
    trov::set_statistics_printer(nullptr);
    EXPECT_EXIT(trov::error_abort(EC::READ, "f", true), ::testing::ExitedWithCode(253),
                "Error is considered fatal, aborting");
}

TEST_F(ErrorControl, DashEAbortsEveryUncoveredProblem) {
    trov::mutable_settings().diagnostics.abort_on_error = 1;
    EXPECT_EXIT(trov::report_problem(EC::OPEN, "f", -1, "x\n"), ::testing::ExitedWithCode(253),
                "Error is considered fatal, aborting");
    // DIFF is fatal under -e as well, although a rule with ALL does not cover it.
    EXPECT_EXIT(trov::report_problem(EC::DIFF, "f", -1, "x\n"), ::testing::ExitedWithCode(253),
                "Error is considered fatal, aborting");
    // When creating the run goes on to close the archive.
    trov::mutable_settings().operation.create = 1;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(trov::error_abort(EC::OPEN, "f", true));
    EXPECT_TRUE(trov::error_abort(EC::STAT, "g", true));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              prog() + "Error is considered fatal, aborting.\n" + prog() +
                  "Error is considered fatal, aborting.\n");
    // The exits above happened in child processes and left this counter alone, so the 2 comes from
    // the two calls just made.
    EXPECT_EQ(trov::interrupt_count, 2);
}

TEST_F(ErrorControl, BadRuleLinesAreFatal) {
    // A bad flag is quoted from where it starts up to the blank, so OPEN|FOO|READ reports
    // 'FOO|READ'. Flag names must match completely and in upper case: OPENX, READLINKS and open
    // are refused. WARN and ABORT only modify a condition, so a line with nothing else names no
    // condition. An unclosed brace, a "#" with nothing after it and an empty pattern are refused
    // as patterns.
    const std::pair<const char*, std::string> table[] = {
        {"", "Bad error configuration line ''.\n"},
        {"OPEN", "Bad error configuration line 'OPEN'.\n"},
        {" OPEN *", "Bad error configuration line ' OPEN *'.\n"},
        {"FOO *", "Bad flag 'FOO'\n"},
        {"OPENX *", "Bad flag 'OPENX'\n"},
        {"OPEN|FOO|READ *.c", "Bad flag 'FOO|READ'\n"},
        {"OPEN||READ *", "Bad flag '|READ'\n"},
        {"OPEN|\t*", "Bad flag ''\n"},
        {"READLINKS *", "Bad flag 'READLINKS'\n"},
        {"open *", "Bad flag 'open'\n"},
        {"WARN *", "Bad error condition 'WARN *'.\n"},
        {"WARN|ABORT *", "Bad error condition 'WARN|ABORT *'.\n"},
        {"OPEN {a", "Bad errctl pattern: '{a'.\n"},
        {"OPEN a#", "Bad errctl pattern: 'a#'.\n"},
        {"OPEN ", "Bad errctl pattern: ''.\n"},
    };
    for (const auto& [line, message] : table) {
        SCOPED_TRACE(line);
        // The "$" requires that nothing is printed after the message.
        EXPECT_EXIT(trov::add_error_rule_line(line), ::testing::ExitedWithCode(255),
                    literal(prog() + message) + "$");
    }
}

TEST_F(ErrorControl, RuleLineFields) {
    // The blanks and the tab between the flags and the pattern are skipped, and the pattern runs
    // from there to the end of the line.
    rules({"ABORT|WARN|OPEN \t  my  file!*.o", "READLINK|LSECURITY x"});
    const trov::ErrorRule* r = trov::error_rules();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->pattern, "my  file!*.o");  // blanks inside the pattern are kept
    EXPECT_EQ(r->pattern_length, 12);
    // The position of the "!", which follows the 8 characters of "my  file".
    EXPECT_EQ(r->pattern_start, 8);
    // OPEN is 0x4, so the remaining 0x60000000 belongs to ABORT and WARN together.
    EXPECT_EQ(r->flags, 0x60000004u);
    ASSERT_NE(r->next, nullptr);
    EXPECT_EQ(r->next->flags, 0x80800u);
    EXPECT_EQ(r->next->next, nullptr);
    EXPECT_FALSE(trov::errhidden(EC::OPEN, "my  file"));  // ABORT: never hidden
    // Matches through the second alternative, "*.o".
    EXPECT_TRUE(trov::error_warn_only(EC::OPEN, "lib/x.o"));
    EXPECT_TRUE(trov::errhidden(EC::READLINK, "x"));
    // READLINK has a bit of its own, so a rule for it does not cover READ.
    EXPECT_FALSE(trov::errhidden(EC::READ, "x"));
}

TEST_F(ErrorControl, ReadsRuleFiles) {
    // A line longer than 8191 characters is cut there; its rest is skipped,
    // not read as a rule of its own.
    const std::string long_pattern(9000, 'x');
    // The longest line that is kept whole: 5 characters for "STAT " and 8186 for the pattern. It
    // shows that the cut does not take a character too many.
    const std::string exact(8191 - 5, 'y');  // "STAT " + pattern = exactly 8191
    std::string path = temp_file("OPEN *.tmp\nREAD " + long_pattern + "\nSTAT " + exact +
                                 "\nGROW b*");  // no newline at the end
    EXPECT_EQ(trov::read_error_rules(path.c_str()), 1);
    int count = 0;
    for (const trov::ErrorRule* r = trov::error_rules(); r; r = r->next) count++;
    // One rule for each line. The rest of the cut line, a run of x without a blank, would have
    // been fatal as a rule line.
    EXPECT_EQ(count, 4);
    EXPECT_TRUE(trov::errhidden(EC::OPEN, "x.tmp"));
    // "READ " takes 5 of the 8191 characters, which leaves 8186 for the pattern. The whole
    // 9000-character name no longer matches, because a pattern must match the complete name.
    EXPECT_TRUE(trov::errhidden(EC::READ, std::string(8186, 'x').c_str()));
    EXPECT_FALSE(trov::errhidden(EC::READ, long_pattern.c_str()));
    EXPECT_TRUE(trov::errhidden(EC::STAT, exact.c_str()));
    EXPECT_TRUE(trov::errhidden(EC::GROW, "bb"));
}

TEST_F(ErrorControl, ArgumentThatIsNoFileIsOneRule) {
    // An argument that starts with valid flags is taken as a rule itself, so a path inside its
    // pattern is not opened.
    EXPECT_EQ(trov::read_error_rules("OPEN|READ /nonexistent/*.o"), 1);
    EXPECT_TRUE(trov::errhidden(EC::READ, "/nonexistent/a.o"));

    // Usable as the errctl= option callback.
    trov::OptTarget target = trov::opt(trov::read_error_rules, nullptr);
    int ac = 0;
    char** av = nullptr;
    // Calls it as the option parser would, with the value first. A return of 1 means success, and
    // the new rule joins the one added above.
    EXPECT_EQ(target.fn("STAT s*", target.arg, &ac, &av), 1);
    EXPECT_TRUE(trov::errhidden(EC::STAT, "sx"));
}

TEST_F(ErrorControl, UnreadableRuleSourcesAreFatal) {
    // The text does not start with a flag, so it is taken as a file name, and the error number of
    // the failed open becomes the exit code.
    EXPECT_EXIT(trov::read_error_rules("/nonexistent/rules"), ::testing::ExitedWithCode(ENOENT),
                literal(prog() + trov::error_text(ENOENT) + ". Cannot open '/nonexistent/rules'.\n") + "$");
    // A valid word list that is no file is parsed as a rule, with its own errors.
    EXPECT_EXIT(trov::read_error_rules("OPEN"), ::testing::ExitedWithCode(255),
                literal("Bad error configuration line 'OPEN'.\n"));
    EXPECT_EXIT(trov::read_error_rules("WARN *"), ::testing::ExitedWithCode(255),
                literal("Bad error condition 'WARN *'.\n"));
    // An empty line between two good rules is an error, not a separator, so the whole file is
    // refused.
    std::string path = temp_file("OPEN *.tmp\n\nREAD *\n");
    EXPECT_EXIT(trov::read_error_rules(path.c_str()), ::testing::ExitedWithCode(255),
                literal("Bad error configuration line ''.\n"));
}

}  // namespace
