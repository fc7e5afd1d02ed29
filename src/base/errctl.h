// Error control: rules that decide, per kind of problem and per file name
// pattern, whether a problem met while processing a file is ignored,
// reported without being counted, counted and reported, or stops the run.
//
// Every per-file problem goes through report_problem(); nothing else prints
// its own variant.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace trov {

// The problem conditions; the values are the rule bits.
enum class ErrorCondition : uint32_t {
    STAT = 0x1,
    GETACL = 0x2,
    OPEN = 0x4,
    READ = 0x8,
    WRITE = 0x10,
    GROW = 0x20,
    SHRINK = 0x40,
    MISSLINK = 0x80,
    NAMETOOLONG = 0x100,
    FILETOOBIG = 0x200,
    SPECIALFILE = 0x400,
    READLINK = 0x800,
    GETXATTR = 0x1000,
    SETTIME = 0x10000,
    SETMODE = 0x20000,
    SECURITY = 0x40000,
    LSECURITY = 0x80000,
    SAMEFILE = 0x100000,
    BADACL = 0x200000,
    SETACL = 0x400000,
    SETXATTR = 0x800000,
    DIFF = 0x10000000,
};

// Rule words that are not single conditions.
constexpr uint32_t ERRCTL_ALL = 0xAFFFFFFF;
constexpr uint32_t ERRCTL_WARN = 0x20000000;
constexpr uint32_t ERRCTL_ABORT = 0x40000000;

// The built-in rule of -data-change-warn.
constexpr const char* DATA_CHANGE_WARN_RULE = "WARN|GROW|SHRINK *";

// One rule, kept in a list in the order read.
struct ErrorRule {
    ErrorRule* next = nullptr;
    std::string pattern;                    // the rest of the rule line
    std::vector<int32_t> compiled_pattern;  // one entry per pattern byte
    int32_t pattern_start = -1;
    int32_t pattern_length = 0;
    uint32_t flags = 0;  // condition bits and WARN/ABORT
};

// errctl=: reads the rule file of that name, or takes the argument itself as
// one rule when no such file opens and it starts with a valid word list;
// otherwise fatal. Returns 1. The first form is an option-parser callback.
int read_error_rules(const char* value, void* arg, int* pac, char*** pav);
int read_error_rules(const char* value);

// Parses one rule line and appends it; every syntax error is fatal.
void add_error_rule_line(const char* line);

// True when a rule without ABORT covers (condition, name): say nothing.
bool errhidden(ErrorCondition cond, const char* name);
// True when the covering rule has WARN: report but do not count.
bool error_warn_only(ErrorCondition cond, const char* name);
// True when the problem is fatal (a covering rule with ABORT, or no rule and
// -e). With act set it then stops the run: when creating it raises
// interrupt_count so the archive is still finished; otherwise it prints the
// statistics and exits with status 253.
bool error_abort(ErrorCondition cond, const char* name, bool act);

// The per-file problem protocol: hidden -> nothing; otherwise count it
// (unless warn-only), print the message (prefixed with the text of
// sys_errno when it is >= 0; pass -1 for none) and run the abort check.
// Returns true when the problem was reported, false when it was hidden.
bool report_problem(ErrorCondition cond, const char* name, int sys_errno, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// The same protocol for a problem whose message was printed where it was
// found (the header reader names the record): counted unless hidden or
// warn-only, then the abort check. False when it was hidden.
bool count_found_problem(ErrorCondition cond, const char* name);

// Prints the transfer statistics before an error-control exit (the archive
// buffer's, installed by driver/wiring.cpp).
void set_statistics_printer(void (*printer)());

// The rules read so far (first rule, or null).
const ErrorRule* error_rules();
// Drops every rule (start-up of a fresh run, and tests).
void clear_error_rules();

}  // namespace trov
