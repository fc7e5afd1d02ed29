// Table-driven option parser. A caller describes its options in one format
// string ("name type, name type, ...") and passes one target per entry, in
// the same order.
//
// Entry types: none (int flag set to 1), '#' number with size letters
// (none/i int, l 32 bits, ll 64 bits, s 16 bits, c 8 bits), '?' one char,
// '*' string (value may be glued), "* " string from the next argument only,
// '&' callback with a value, '~' callback without one, '+' counter.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace trov {

// Callback: (value, user argument, current argc, current argv). *pac/*pav
// point at the last argument the option consumed. Returns 1 handled,
// 0 stop parsing (the rest is the caller's), -3 declined (try the next
// entries), another negative value: error returned to the caller.
using OptCallback = int (*)(const char* value, void* arg, int* pac, char*** pav);

struct OptTarget {
    void* ptr = nullptr;
    OptCallback fn = nullptr;
    void* arg = nullptr;
};

inline OptTarget opt(void* p) { return OptTarget{p, nullptr, nullptr}; }
inline OptTarget opt(OptCallback fn, void* arg) { return OptTarget{nullptr, fn, arg}; }

constexpr int GA_FILE = 1;
constexpr int GA_END = 0;
constexpr int GA_BAD_OPTION = -1;
constexpr int GA_BAD_FORMAT = -2;
constexpr int GA_DECLINED = -3;

using OptTargets = std::vector<OptTarget>;

int parse_all_options(int* pac, char*** pav, const char* fmt, const OptTargets& targets);
int parse_options(int* pac, char*** pav, const char* fmt, const OptTargets& targets);
int next_file_argument(int* pac, char*** pav, const char* fmt);
// Parses exactly the one option at **pav and steps past it (and its value).
int parse_one_option(int* pac, char*** pav, const char* fmt, const OptTargets& targets);

// Two-dash arguments as GNU programs read them, for every later parse: the
// name before any "=" must be an entry's whole name (so "--files-from=x"
// never reaches an earlier "file&" entry as a glued value), or an
// abbreviation of exactly one such name, which is then written back into
// the argument vector. An ambiguous abbreviation is an unknown option.
void set_whole_long_names(bool on);

// True when the argument is an option (not a file argument).
bool is_option_argument(const char* arg);

// Integer syntax: blanks, sign, then base 8 after "0", 16 after "0x", else
// 10 (base 0); a nonzero base is fixed. Stops at the first non-digit.
// Returns false when no digit was read.
bool parse_integer(const char* s, int base, int64_t* out, const char** end);

// Size value: number, optional multiplier letter (b k m g t p w .), optional
// "*"/"x" product. default_mult applies when the text ends in a digit.
bool parse_size(const char* s, int64_t default_mult, int64_t* out);

}  // namespace trov
