/*
 * Turns an option format string into a table of entries and walks an argument vector against it,
 * writing values through the caller's targets or handing them to callbacks. The position of an
 * entry in the string is the index of its target. The walk moves the caller's count and vector in
 * place, so a later call goes on where the last one stopped. Without targets the same walk just
 * steps over options and their values to find the next file argument. The integer reader also
 * serves number entries, and the size reader builds on it.
 */
#include "base/getargs.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "base/messages.h"

namespace trov {
namespace {

// Read again for each option, so a change also applies to formats that are already in the cache.
bool g_whole_long_names = false;

// Number, String and Callback take a glued value or the next argument, StringNext the next
// argument only, and Char exactly one glued character. The other kinds match on the name alone.
enum class Kind { Flag, Number, Char, String, StringNext, Callback, CallbackNoValue, Counter };

struct Entry {
    std::string name;
    Kind kind = Kind::Flag;
    int width = 4;  // bytes of a Number or Counter target
    size_t target = 0;
};

struct Format {
    std::vector<Entry> entries;
    // Set when a one-letter Flag or Counter exists; without it an argument such as -ab is not
    // split into letters.
    bool has_letter_flags = false;
};

// Must stay in step with the stop set in read_name() and the switch in parse_format(), or a type
// character would end up inside a name.
bool is_type_char(char c) {
    switch (c) {
    case '#': case '?': case '*': case '&': case '~': case '+': return true;
    default: return false;
    }
}

// Size letters after '#' or '+'.
const char* read_width(const char* p, int* width) {
    *width = 4;
    // The double l has to be tested first: read as a single l it would leave the second one
    // behind, and parse_format() rejects that.
    if ((p[0] == 'l' || p[0] == 'L') && (p[1] == 'l' || p[1] == 'L')) {
        *width = 8;
        return p + 2;
    }
    switch (*p) {
    case 'i': case 'I': *width = 4; return p + 1;
    case 'l': case 'L': *width = 4; return p + 1;
    case 's': case 'S': *width = 2; return p + 1;
    case 'c': case 'C': *width = 1; return p + 1;
    default: return p;
    }
}

// The name up to its type character or comma; a backslash takes the next
// character as it is.
const char* read_name(const char* p, std::string* name) {
    const char* start = p;
    p += std::strcspn(p, ",\\#?*&~+");
    name->assign(start, static_cast<size_t>(p - start));
    while (*p && *p != ',' && !is_type_char(*p)) {
        // The format text a\#b# gives the name a#b and the type Number. A backslash at the very
        // end has nothing to escape and is kept as a character.
        if (*p == '\\' && p[1]) p++;
        *name += *p++;
    }
    return p;
}

bool parse_format(const char* fmt, Format* out) {
    const char* p = fmt;
    size_t target = 0;
    out->entries.reserve(static_cast<size_t>(std::count(fmt, fmt + std::strlen(fmt), ',')) + 1);
    while (*p) {
        Entry e;
        p = read_name(p, &e.name);
        switch (*p) {
        case '#': e.kind = Kind::Number; p = read_width(p + 1, &e.width); break;
        case '+': e.kind = Kind::Counter; p = read_width(p + 1, &e.width); break;
        case '?': e.kind = Kind::Char; p++; break;
        case '*':
            p++;
            e.kind = Kind::String;
            if (*p == ' ') {
                e.kind = Kind::StringNext;
                p++;
            }
            break;
        case '&': e.kind = Kind::Callback; p++; break;
        case '~': e.kind = Kind::CallbackNoValue; p++; break;
        default: break;
        }
        // After the type only a comma or the end may follow, so n#x stops here; raise_condition()
        // aborts the program.
        if (*p != ',' && *p != '\0') {
            raise_condition("getarg_bad_format");
            return false;
        }
        // A trailing comma adds no entry, and a blank after a comma is not skipped but becomes
        // part of the next name.
        if (*p == ',') p++;
        e.target = target++;
        if (e.name.size() == 1 && (e.kind == Kind::Flag || e.kind == Kind::Counter))
            out->has_letter_flags = true;
        out->entries.push_back(std::move(e));
    }
    return true;
}

// The pointer carries no type, so width has to match the caller's variable: ll in the format needs
// a 64-bit one, no size letter a 32-bit one.
void store_int(void* ptr, int width, int64_t v) {
    switch (width) {
    case 1: *static_cast<int8_t*>(ptr) = static_cast<int8_t>(v); break;
    case 2: *static_cast<int16_t*>(ptr) = static_cast<int16_t>(v); break;
    case 8: *static_cast<int64_t*>(ptr) = v; break;
    default: *static_cast<int32_t*>(ptr) = static_cast<int32_t>(v); break;
    }
}

void increment(void* ptr, int width, int by) {
    switch (width) {
    case 1: *static_cast<int8_t*>(ptr) += by; break;
    case 2: *static_cast<int16_t*>(ptr) += by; break;
    case 8: *static_cast<int64_t*>(ptr) += by; break;
    default: *static_cast<int32_t*>(ptr) += by; break;
    }
}

// 12 and 0x10 pass, 12k fails on its trailing text, and try_entry() then treats the entry as not
// matching.
bool whole_number(const char* s, int64_t* v) {
    const char* end;
    return parse_integer(s, 0, v, &end) && *end == '\0';
}

// Length of a leading run of [A-Za-z0-9_-] when it is followed by '='.
size_t name_value_prefix(const char* s) {
    // The text if=disk gives 2; a.b=c gives 0, because the dot ends the run before the equals
    // sign.
    size_t n = 0;
    while (std::isalnum(static_cast<unsigned char>(s[n])) || s[n] == '_' || s[n] == '-') n++;
    return (n > 0 && s[n] == '=') ? n : 0;
}

// The count and vector are the caller's own. When an option has been handled, **pav is the last
// argument it used, and the caller of one_option() makes the final step past it.
struct Parser {
    const Format& fmt;
    const OptTargets* targets;  // null: skip mode (no stores, no callbacks)
    int* pac;
    char*** pav;

    // Tries one entry against the option text p. Returns 1 matched,
    // 0 not matched, or a code to return (GA_BAD_OPTION, callback codes).
    int try_entry(const Entry& e, const char* p, int dashes, bool plus) {
        // After a plus sign only an unnamed entry can match, so +5 reaches an unnamed Number entry
        // as 5.
        if (plus && !e.name.empty()) return 0;
        size_t n = e.name.size();
        // Most entries differ in the first character already.
        if (n > 0 && e.name[0] != p[0]) return 0;
        // The name need only start the text, so table order matters: an entry f* placed before
        // file* takes -file with the value ile.
        if (std::strncmp(p, e.name.c_str(), n) != 0) return 0;
        if (g_whole_long_names && dashes == 2 && std::strcspn(p, "=") != n) return 0;
        const char* rest = p + n;
        size_t eq = name_value_prefix(p);
        // Keeps bs=5 from matching an entry b with the value s=5. A callback is exempt after a
        // dash, so -Dname=value can hand name=value to an entry D&.
        if (eq && eq != n && !(e.kind == Kind::Callback && dashes > 0)) return 0;
        const OptTarget* t = targets ? &(*targets)[e.target] : nullptr;
        switch (e.kind) {
        case Kind::Flag:
            if (*rest) return 0;
            if (t) *static_cast<int*>(t->ptr) = 1;
            return 1;
        case Kind::Counter:
            // -vv fails here because of its second v; if no other entry takes it,
            // combined_letters() counts it twice.
            if (*rest) return 0;
            if (t) increment(t->ptr, e.width, 1);
            return 1;
        case Kind::Char:
            if (!rest[0] || rest[1]) return 0;
            if (t) *static_cast<char*>(t->ptr) = rest[0];
            return 1;
        case Kind::CallbackNoValue:
            if (*rest || eq) return 0;
            return t ? call(t, "") : 1;
        default: break;
        }
        // Taken before the equals sign is dropped, so name=value counts as glued too and a
        // StringNext entry refuses it.
        bool glued = *rest != '\0';
        // "--name=" says the value is empty: the next argument is not it.
        bool given_empty = dashes == 2 && rest[0] == '=' && rest[1] == '\0';
        if (*rest == '=') rest++;
        if (e.kind == Kind::StringNext && glued) return 0;
        // The place to return to when the value does not suit the entry, so that later entries are
        // tried with the vector back on the option.
        int save_ac = *pac;
        char** save_av = *pav;
        const char* value = rest;
        if (!*value && !given_empty) {
            // A missing value is an error, not a mismatch, so no later entry is tried. Both -bs
            // and bs= get here, since nothing is left after the name.
            if (*pac <= 1) return GA_BAD_OPTION;
            (*pac)--;
            (*pav)++;
            value = **pav;
        }
        if (e.kind == Kind::Number) {
            int64_t v;
            if (!whole_number(value, &v)) {
                *pac = save_ac;
                *pav = save_av;
                return 0;
            }
            if (t) store_int(t->ptr, e.width, v);
            return 1;
        }
        if (e.kind == Kind::String || e.kind == Kind::StringNext) {
            // Stores a pointer into the argument, not a copy, so the argument text must outlive
            // the setting.
            if (t) *static_cast<const char**>(t->ptr) = value;
            return 1;
        }
        // In skip mode a callback entry counts as matched with one value; the callback gets no
        // chance to decline or to take further arguments.
        if (!t) return 1;
        int rc = call(t, value);
        if (rc == GA_DECLINED) {
            *pac = save_ac;
            *pav = save_av;
            return 0;
        }
        return rc;
    }

    // Zero means "no match" in try_entry(), so a callback's request to stop is turned into 2. Any
    // other positive code becomes 1, and negative codes pass through.
    int call(const OptTarget* t, const char* value) {
        int rc = t->fn(value, t->arg, pac, pav);
        if (rc == 0) return 2;  // stop parsing
        if (rc == 1) return 1;
        if (rc == GA_DECLINED) return GA_DECLINED;
        return rc < 0 ? rc : 1;
    }

    // Works in two passes: the first looks up each letter, the second stores. An unknown letter
    // therefore fails before any target has been changed.
    int combined_letters(const char* p) {
        int seen = 0;
        unsigned char used[256] = {};
        for (const char* c = p; *c; c++) {
            const Entry* hit = nullptr;
            for (const Entry& e : fmt.entries)
                if (e.name.size() == 1 && e.name[0] == *c &&
                    (e.kind == Kind::Flag || e.kind == Kind::Counter)) {
                    hit = &e;
                    break;
                }
            if (!hit) return GA_BAD_OPTION;
            // The limit of 32 is on different letters; the repeats in -vvv do not raise the count.
            if (!used[static_cast<unsigned char>(*c)]++ && ++seen > 32) return GA_BAD_OPTION;
        }
        if (!targets) return 1;
        for (const char* c = p; *c; c++)
            for (const Entry& e : fmt.entries)
                if (e.name.size() == 1 && e.name[0] == *c &&
                    (e.kind == Kind::Flag || e.kind == Kind::Counter)) {
                    void* ptr = (*targets)[e.target].ptr;
                    if (e.kind == Kind::Flag) *static_cast<int*>(ptr) = 1;
                    else increment(ptr, e.width, 1);
                    break;
                }
        return 1;
    }

    // Replaces an abbreviated two-dash name by the one entry name it starts.
    int expand_abbreviation(const char* p) {
        size_t len = std::strcspn(p, "=");
        const std::string* found = nullptr;
        // A complete name wins at once, even when it also starts a longer name.
        for (const Entry& e : fmt.entries)
            if (e.name.size() == len && std::strncmp(p, e.name.c_str(), len) == 0) return 0;
        for (const Entry& e : fmt.entries) {
            if (e.name.size() <= len || e.name.size() < 2 || std::strncmp(p, e.name.c_str(), len) != 0) continue;
            // With entries verbose and version, --ver is ambiguous, while --verb=2 becomes
            // --verbose=2. The same name listed twice is not a conflict.
            if (found && *found != e.name) return GA_BAD_OPTION;
            found = &e.name;
        }
        if (!found) return 0;
        // The settings keep pointers into the arguments, so the new text
        // lives as long as the program.
        static std::deque<std::string> expanded;
        // A deque does not move its elements when it grows, so pointers to earlier texts stay
        // valid; a vector could move them.
        expanded.push_back("--" + *found + (p + len));
        **pav = expanded.back().data();
        return 0;
    }

    // One option argument at **pav. Returns 1 handled, 2 stop, or < 0.
    int one_option() {
        const char* arg = **pav;
        const char* p = arg;
        int dashes = 0;
        bool plus = false;
        if (*p == '-') {
            p++;
            dashes = 1;
            if (*p == '-') {
                p++;
                dashes = 2;
                // Two dashes need a name of at least two characters, so --x is refused.
                if (std::strlen(p) <= 1) return GA_BAD_OPTION;
            }
        } else if (*p == '+') {
            p++;
            plus = true;
        }
        if (g_whole_long_names && dashes == 2) {
            int rc = expand_abbreviation(p);
            if (rc < 0) return rc;
            // The argument may just have been replaced, so the old p could point at the
            // abbreviated text.
            p = **pav + 2;
        }
        // The first entry that gives a nonzero result decides, and that includes errors.
        for (const Entry& e : fmt.entries) {
            int rc = try_entry(e, p, dashes, plus);
            if (rc != 0) return rc;
        }
        // Splitting into letters is the last resort, after the whole table has failed to match.
        if (dashes <= 1 && !plus && fmt.has_letter_flags && *p) return combined_letters(p);
        return GA_BAD_OPTION;
    }

    // Walks the arguments; stop_at_file ends at the first file argument.
    int run(bool stop_at_file) {
        while (*pac > 0) {
            const char* arg = **pav;
            // Shields just the one argument after it: when walking all of -- -x -y, -x is passed
            // over as a file and -y is read as an option again.
            if (std::strcmp(arg, "--") == 0) {
                if (*pac <= 1) {
                    (*pac)--;
                    (*pav)++;
                    return GA_END;
                }
                (*pac)--;
                (*pav)++;
                // The vector is left on the file argument. The caller must step past it before
                // parsing on, or a name like -x would then be read as an option.
                if (stop_at_file) return GA_FILE;
                (*pac)--;
                (*pav)++;
                continue;
            }
            if (!is_option_argument(arg)) {
                if (stop_at_file) return GA_FILE;
                (*pac)--;
                (*pav)++;
                continue;
            }
            int rc = one_option();
            // No step is made on an error, so **pav still shows where parsing stopped.
            if (rc < 0) return rc;
            (*pac)--;
            (*pav)++;
            if (rc == 2) return GA_END;
        }
        return GA_END;
    }
};

// The option tables are parsed once however often they are used: for
// every file argument, in some command lines.
const Format* parsed_format(const char* fmt) {
    // Callers keep pointers to cached formats, which a growing deque leaves valid.
    static std::deque<std::pair<std::string, Format>> cache;
    for (const auto& [text, f] : cache)
        if (text == fmt) return &f;
    Format f;
    if (!parse_format(fmt, &f)) return nullptr;
    cache.emplace_back(fmt, std::move(f));
    return &cache.back().second;
}

int run_parser(int* pac, char*** pav, const char* fmt, const OptTargets* targets, bool stop) {
    const Format* parsed = parsed_format(fmt);
    if (!parsed) return GA_BAD_FORMAT;
    const Format& f = *parsed;
    // Extra targets are accepted; too few would make try_entry() index past the end.
    if (targets && targets->size() < f.entries.size()) {
        raise_condition("getarg_bad_format");
        return GA_BAD_FORMAT;
    }
    Parser parser{f, targets, pac, pav};
    return parser.run(stop);
}

}  // namespace

void set_whole_long_names(bool on) { g_whole_long_names = on; }

// A lone dash is a file argument, a lone plus an option. A file named a=b looks like an option,
// while ./a=b does not.
bool is_option_argument(const char* arg) {
    if (arg[0] == '-') return arg[1] != '\0';
    if (arg[0] == '+') return true;
    return name_value_prefix(arg) > 0;
}

int parse_all_options(int* pac, char*** pav, const char* fmt, const OptTargets& targets) {
    return run_parser(pac, pav, fmt, &targets, false);
}

int parse_options(int* pac, char*** pav, const char* fmt, const OptTargets& targets) {
    return run_parser(pac, pav, fmt, &targets, true);
}

// Returns 1 even when the callback asked to stop, so that request does not reach the caller.
int parse_one_option(int* pac, char*** pav, const char* fmt, const OptTargets& targets) {
    const Format* parsed = parsed_format(fmt);
    if (!parsed) return GA_BAD_FORMAT;
    const Format& f = *parsed;
    if (*pac <= 0 || !is_option_argument(**pav)) return GA_BAD_OPTION;
    Parser parser{f, &targets, pac, pav};
    int rc = parser.one_option();
    if (rc < 0) return rc;
    (*pac)--;
    (*pav)++;
    return 1;
}

// Needs the same format as the real parse, otherwise an option's separate value could be taken for
// a file.
int next_file_argument(int* pac, char*** pav, const char* fmt) {
    return run_parser(pac, pav, fmt, nullptr, true);
}

bool parse_integer(const char* s, int base, int64_t* out, const char** end) {
    while (*s == ' ' || *s == '\t') s++;
    bool neg = false;
    if (*s == '+' || *s == '-') neg = *s++ == '-';
    if (base == 0) {
        // Requires a hex digit after the x. Otherwise 0 is read as octal and the x is left for the
        // caller, which size_factor() may take as a product sign.
        if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && std::isxdigit(static_cast<unsigned char>(s[2]))) {
            base = 16;
            s += 2;
        } else if (s[0] == '0') {
            base = 8;
        } else {
            base = 10;
        }
    } else if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
    }
    uint64_t v = 0;
    bool too_large = false;
    const char* start = s;
    for (;; s++) {
        int d;
        if (*s >= '0' && *s <= '9') d = *s - '0';
        else if (*s >= 'a' && *s <= 'f') d = *s - 'a' + 10;
        else if (*s >= 'A' && *s <= 'F') d = *s - 'A' + 10;
        else break;
        if (d >= base) break;
        // Once set, too_large stays set, but the loop goes on so that end lies behind the whole
        // number.
        too_large = too_large || __builtin_mul_overflow(v, static_cast<uint64_t>(base), &v) ||
                    __builtin_add_overflow(v, static_cast<uint64_t>(d), &v);
    }
    if (end) *end = s;
    // A number that does not fit is no number, rather than a wrapped one.
    if (s == start || too_large || v > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

namespace {
// Each factor applies its letter before the product is formed: 2k*3 is 2048 * 3 = 6144. After 0x a
// b is a digit, so 0x1b is 27.
bool size_factor(const char* s, int64_t* out, const char** end) {
    int64_t v;
    if (!parse_integer(s, 0, &v, &s)) return false;
    int64_t unit = 1;
    switch (*s) {
    case 'b': case 'B': unit = 512; s++; break;
    case 'k': case 'K': unit = 1024; s++; break;
    case 'm': case 'M': unit = int64_t{1} << 20; s++; break;
    case 'g': case 'G': unit = int64_t{1} << 30; s++; break;
    case 't': case 'T': unit = int64_t{1} << 40; s++; break;
    case 'p': case 'P': unit = int64_t{1} << 50; s++; break;
    case 'w': case 'W': unit = 2; s++; break;
    // The dot multiplies by one, but keeps parse_size() from applying default_mult: with 1024, 10
    // gives 10240 and 10. gives 10.
    case '.': s++; break;
    default: break;
    }
    if (__builtin_mul_overflow(v, unit, &v)) return false;
    if (*s == '*' || *s == 'x') {
        int64_t rest;
        if (!size_factor(s + 1, &rest, &s) || __builtin_mul_overflow(v, rest, &v)) return false;
    }
    *out = v;
    *end = s;
    return true;
}
}  // namespace

// The last character decides for the whole product: with default_mult 512, 2k*3 gives 6144 * 512 =
// 3145728, but 3*2k stays 6144.
bool parse_size(const char* s, int64_t default_mult, int64_t* out) {
    const char* end;
    int64_t v;
    if (!size_factor(s, &v, &end) || *end != '\0') return false;
    size_t len = std::strlen(s);
    if (default_mult > 1 && len > 0 && std::isdigit(static_cast<unsigned char>(s[len - 1])) &&
        __builtin_mul_overflow(v, default_mult, &v))
        return false;
    *out = v;
    return true;
}

}  // namespace trov
