/*
 * Decides, by condition and file name, whether an error is hidden, reported, counted or fatal.
 * Rules come from a file or a single line, are checked and compiled, and join a linked list that
 * is searched from the front, so the first match decides. The public queries and the two problem
 * functions all go through find_rule(). The list, the matcher's work space and the longest pattern
 * length are shared globals without locking, so loading, matching and clearing must not overlap.
 */
#include "base/errctl.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/archive_stats.h"
#include "base/messages.h"
#include "base/pattern.h"
#include "base/settings.h"

namespace trov {
namespace {

// Ties a word of the rule syntax to the flag bits it sets.
struct RuleWord {
    const char* name;
    uint32_t bits;
};

// Compared in this order; a name must fill a whole part of the word.
constexpr RuleWord RULE_WORDS[] = {
    {"STAT", 0x1},           {"GETACL", 0x2},        {"OPEN", 0x4},
    {"READ", 0x8},           {"WRITE", 0x10},        {"GROW", 0x20},
    {"SHRINK", 0x40},        {"MISSLINK", 0x80},     {"NAMETOOLONG", 0x100},
    {"FILETOOBIG", 0x200},   {"SPECIALFILE", 0x400}, {"READLINK", 0x800},
    {"GETXATTR", 0x1000},    {"SETTIME", 0x10000},   {"SETMODE", 0x20000},
    {"SECURITY", 0x40000},   {"LSECURITY", 0x80000}, {"SAMEFILE", 0x100000},
    {"BADACL", 0x200000},    {"SETACL", 0x400000},   {"SETXATTR", 0x800000},
    {"DIFF", 0x10000000},    {"ALL", ERRCTL_ALL},    {"WARN", ERRCTL_WARN},
    {"ABORT", ERRCTL_ABORT},
};

// Longest rule line in bytes; the read buffer has one more for the NUL.
constexpr size_t MAX_RULE_LINE = 8191;

ErrorRule* g_first = nullptr;
ErrorRule* g_last = nullptr;
int32_t g_longest = 0;
std::vector<int32_t> g_pattern_state;  // shared by all rules: longest + 1
// Stays null until set_statistics_printer() is called, so it is tested before use.
void (*g_statistics_printer)() = nullptr;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool ends_part(char c) { return c == '|' || c == '\0' || is_blank(c); }

// Parses the "A|B|C" word at the start of text. On failure *bad points at
// the part that names nothing.
bool parse_rule_word(const char* text, uint32_t* flags, const char** bad) {
    uint32_t bits = 0;
    const char* p = text;
    for (;;) {
        const RuleWord* hit = nullptr;
        for (const RuleWord& w : RULE_WORDS) {
            size_t len = std::strlen(w.name);
            // The end test keeps a short name from matching a longer one: for READLINK, READ
            // agrees on four letters but is followed by L, so the search goes on to READLINK
            // itself.
            if (std::strncmp(p, w.name, len) == 0 && ends_part(p[len])) {
                hit = &w;
                break;
            }
        }
        if (!hit) {
            *bad = p;
            return false;
        }
        bits |= hit->bits;
        p += std::strlen(hit->name);
        // After a bar another name must follow, so a word such as STAT| fails on the empty part.
        if (*p != '|') break;
        p++;
    }
    *flags = bits;
    return true;
}

// Only a match that reaches the end of the name counts, so a pattern that covers just its
// beginning does not apply.
bool matches_whole(const ErrorRule& rule, const char* name) {
    auto len = static_cast<int32_t>(std::strlen(name));
    return match_pattern(rule.pattern.c_str(), rule.compiled_pattern.data(), name, 0, len,
                         rule.pattern_start, g_pattern_state.data()) == len;
}

const ErrorRule* find_rule(ErrorCondition cond, const char* name) {
    // Without a name no rule can be matched; returning none means the error is not hidden.
    if (!name) {
        warn_code(-1, "Implementation botch for errhidden(0x%X, NULL)\n", static_cast<unsigned>(cond));
        warn_code(-1, "Please report this bug!\n");
        warn_code(-1, "Error cannot be ignored.\n");
        return nullptr;
    }
    const auto bit = static_cast<uint32_t>(cond);
    // Rules are tried in the order they were added, so a specific one must come before a general
    // one to have effect.
    for (const ErrorRule* r = g_first; r; r = r->next)
        if ((r->flags & bit) && matches_whole(*r, name)) return r;
    return nullptr;
}

// A matching rule hides the error unless it carries ABORT.
bool hides(const ErrorRule* r) { return r && !(r->flags & ERRCTL_ABORT); }
bool warn_only(const ErrorRule* r) { return r && (r->flags & ERRCTL_WARN); }
bool is_fatal(const ErrorRule* r) {
    // A matching rule overrides the global setting: without ABORT the error is not fatal, even
    // when abort_on_error is on.
    return r ? (r->flags & ERRCTL_ABORT) != 0 : settings().diagnostics.abort_on_error != 0;
}

// With act false this only answers the question. With act true a fatal error is announced; the
// function then returns only while creating, and otherwise ends in exit_with().
bool abort_if_fatal(const ErrorRule* r, bool act) {
    bool fatal = is_fatal(r);
    if (!fatal || !act) return fatal;
    warn_code(-1, "Error is considered fatal, aborting.\n");
    if (settings().operation.create) {
        // Stop after the current file argument so the archive is still closed.
        interrupt_count = interrupt_count + 1;
        return true;
    }
    if (g_statistics_printer) g_statistics_printer();
    exit_with(EXIT_ERRCTL);
}

// The problem counter of each condition; DIFF has none.
bool problem_counter(ErrorCondition cond, Problem* out) {
    // Several conditions may share a counter: READ, WRITE, SHRINK and READLINK all add to
    // read_write. When the result is false, *out is left unset and must not be used.
    switch (cond) {
    case ErrorCondition::STAT: *out = Problem::stat; return true;
    case ErrorCondition::GETACL: *out = Problem::acl_read; return true;
    case ErrorCondition::OPEN: *out = Problem::open; return true;
    case ErrorCondition::READ:
    case ErrorCondition::WRITE:
    case ErrorCondition::SHRINK:
    case ErrorCondition::READLINK: *out = Problem::read_write; return true;
    case ErrorCondition::GROW: *out = Problem::size_changed; return true;
    case ErrorCondition::MISSLINK: *out = Problem::missing_links; return true;
    case ErrorCondition::NAMETOOLONG: *out = Problem::name_too_long; return true;
    case ErrorCondition::FILETOOBIG: *out = Problem::file_too_big; return true;
    case ErrorCondition::SPECIALFILE: *out = Problem::not_dumped; return true;
    case ErrorCondition::GETXATTR: *out = Problem::xattr_read; return true;
    case ErrorCondition::SETTIME: *out = Problem::time_set; return true;
    case ErrorCondition::SETMODE: *out = Problem::mode_set; return true;
    case ErrorCondition::SECURITY: *out = Problem::security_path; return true;
    case ErrorCondition::LSECURITY: *out = Problem::security_link; return true;
    case ErrorCondition::SAMEFILE: *out = Problem::same_file; return true;
    case ErrorCondition::BADACL: *out = Problem::bad_acl; return true;
    case ErrorCondition::SETACL: *out = Problem::acl_set; return true;
    case ErrorCondition::SETXATTR: *out = Problem::xattr_set; return true;
    case ErrorCondition::DIFF: return false;
    }
    return false;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

void read_rule_file(std::FILE* f) {
    char line[MAX_RULE_LINE + 1];
    while (std::fgets(line, sizeof line, f)) {
        size_t len = std::strlen(line);
        if (len > 0 && line[len - 1] == '\n') {
            line[len - 1] = '\0';
        } else if (!std::feof(f)) {
            // A line over the limit is cut, and its rest is skipped here so that it is not taken
            // for the next rule. A last line without a newline is accepted as it is.
            int c;
            while ((c = std::getc(f)) != EOF && c != '\n') {
            }
        }
        add_error_rule_line(line);
    }
}

}  // namespace

void add_error_rule_line(const char* line) {
    const char* word_end = line + std::strcspn(line, " \t");
    if (word_end == line || *word_end == '\0')
        fatal_code(-1, "Bad error configuration line '%s'.\n", line);
    const char* pattern = word_end + std::strspn(word_end, " \t");

    uint32_t flags = 0;
    const char* bad = nullptr;
    if (!parse_rule_word(line, &flags, &bad))
        fatal_code(-1, "Bad flag '%s'\n", std::string(bad, word_end).c_str());
    // WARN and ABORT only modify a rule, so at least one condition has to be named with them.
    if ((flags & ~(ERRCTL_WARN | ERRCTL_ABORT)) == 0)
        fatal_code(-1, "Bad error condition '%s'.\n", line);

    auto rule = std::make_unique<ErrorRule>();
    rule->pattern = pattern;
    rule->pattern_length = static_cast<int32_t>(rule->pattern.size());
    rule->compiled_pattern.resize(rule->pattern.size());
    rule->pattern_start =
        compile_pattern(rule->pattern.c_str(), rule->pattern_length, rule->compiled_pattern.data());
    if (rule->pattern_start == 0) fatal_code(-1, "Bad errctl pattern: '%s'.\n", pattern);
    rule->flags = flags;

    // The work space is sized for the longest pattern and does not shrink: lengths 5, 3 and 9 give
    // 6, 6 and 10 entries.
    if (rule->pattern_length > g_longest) {
        g_longest = rule->pattern_length;
        g_pattern_state.resize(static_cast<size_t>(g_longest) + 1);
    }
    ErrorRule* node = rule.release();
    // Appending at the tail keeps the order of the input, on which the first-match search depends.
    if (g_last) g_last->next = node;
    else g_first = node;
    g_last = node;
}

// The value is tried as a file name first, so an existing file wins over a rule of the same
// spelling. If it cannot be opened and does not begin with a valid rule word either, the open
// error is reported, which is why errno is saved before parsing.
int read_error_rules(const char* value) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(value, "r"));
    if (!f) {
        int err = errno;
        uint32_t flags = 0;
        const char* bad = nullptr;
        if (!parse_rule_word(value, &flags, &bad)) fatal_code(err, "Cannot open '%s'.\n", value);
        add_error_rule_line(value);
        return 1;
    }
    read_rule_file(f.get());
    return 1;
}

int read_error_rules(const char* value, void*, int*, char***) { return read_error_rules(value); }

bool errhidden(ErrorCondition cond, const char* name) { return hides(find_rule(cond, name)); }

bool error_warn_only(ErrorCondition cond, const char* name) {
    return warn_only(find_rule(cond, name));
}

bool error_abort(ErrorCondition cond, const char* name, bool act) {
    return abort_if_fatal(find_rule(cond, name), act);
}

// Returns false if the error is hidden and true once it is reported. Outside of creating, a fatal
// error does not return.
bool report_problem(ErrorCondition cond, const char* name, int sys_errno, const char* fmt, ...) {
    // One lookup serves the three decisions; they all ask the same rule.
    const ErrorRule* rule = find_rule(cond, name);
    if (hides(rule)) return false;
    Problem counter;
    // A rule that gets this far carries ABORT, since hides() took the others. If it has WARN as
    // well, the problem is not counted.
    if (!warn_only(rule) && problem_counter(cond, &counter)) count_problem(counter);
    va_list ap;
    va_start(ap, fmt);
    vwarn_code(sys_errno >= 0 ? sys_errno : -1, fmt, ap);
    va_end(ap);
    // Comes last, so the message is out and the counter is up to date before statistics are
    // printed and the program ends.
    abort_if_fatal(rule, true);
    return true;
}

// Takes the same decisions as report_problem() but prints no message for the problem itself.
bool count_found_problem(ErrorCondition cond, const char* name) {
    const ErrorRule* rule = find_rule(cond, name);
    if (hides(rule)) return false;
    Problem counter;
    if (!warn_only(rule) && problem_counter(cond, &counter)) count_problem(counter);
    abort_if_fatal(rule, true);
    return true;
}

void set_statistics_printer(void (*printer)()) { g_statistics_printer = printer; }

const ErrorRule* error_rules() { return g_first; }

void clear_error_rules() {
    while (ErrorRule* r = g_first) {
        // The next pointer is read before the rule is deleted. Pointers obtained from
        // error_rules() are invalid afterwards.
        g_first = r->next;
        delete r;
    }
    g_last = nullptr;
    // The longest length goes back to zero together with the work space, or later rules would not
    // make it grow again.
    g_longest = 0;
    g_pattern_state.clear();
}

}  // namespace trov
