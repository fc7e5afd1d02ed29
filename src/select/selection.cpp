#include "select/selection.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/dirs.h"
#include "base/messages.h"
#include "base/pattern.h"
#include "base/settings.h"
#include "select/list_hash.h"

namespace trov {
namespace {

struct Entry {
    std::string text;
    // A plain argument without its trailing slashes: "d/" names the same
    // directory as "d".
    std::string plain;
    std::vector<int32_t> compiled;  // empty for a plain argument
    int32_t alt_start = 0;
    const char* directory = nullptr;
    bool matched = false;
};

struct Table {
    std::vector<Entry> entries;  // patterns, then arguments
    int npat = 0;
    int32_t maxplen = 0;
    std::vector<int32_t> states;
    std::string start_directory;
    bool follow_directories = false;
    const char* current_directory = nullptr;
    bool active = false;
};

Table g_table;
SelectionHooks g_hooks;

int nend() { return static_cast<int>(g_table.entries.size()); }

Entry& new_entry(const char* text, const char* directory) {
    if (nend() >= MAX_SELECTION_ENTRIES) fatal_code(EXIT_USAGE, "Too many patterns (max is %d).\n", MAX_SELECTION_ENTRIES);
    Entry& e = g_table.entries.emplace_back();
    e.text = text;
    e.directory = directory;
    return e;
}

void compile(Entry& e) {
    int32_t len = static_cast<int32_t>(e.text.size());
    e.compiled.assign(static_cast<size_t>(len) + 1, -1);
    e.alt_start = len > 0 ? compile_pattern(e.text.c_str(), len, e.compiled.data()) : 0;
    if (e.alt_start == 0) fatal_code(EXIT_USAGE, "Bad pattern: '%s'.\n", e.text.c_str());
    if (len > g_table.maxplen) g_table.maxplen = len;
}

int32_t match_prefix(const Entry& e, const char* name, int32_t len) {
    return match_pattern(e.text.c_str(), e.compiled.data(), name, 0, len, e.alt_start, g_table.states.data());
}

enum class ArgMatch { none, full, directory };

// Where a prefix match ends: the whole name, or only a directory member's
// trailing slash left, is a full match; a '/' before more is a directory.
ArgMatch classify(const char* rest) {
    if (*rest != '/') return *rest ? ArgMatch::none : ArgMatch::full;
    while (*rest == '/') rest++;
    return *rest ? ArgMatch::directory : ArgMatch::full;
}

ArgMatch argument_match(Entry& e, const char* name, int32_t& len) {
    const char* rest;
    if (e.compiled.empty()) {
        if (std::strncmp(name, e.plain.c_str(), e.plain.size()) != 0) return ArgMatch::none;
        rest = name + e.plain.size();
    } else {
        if (len < 0) len = static_cast<int32_t>(std::strlen(name));
        int32_t end = match_prefix(e, name, len);
        if (end == PATTERN_NO_MATCH) return ArgMatch::none;
        rest = name + end;
    }
    ArgMatch m = classify(rest);
    const SelectionSettings& s = settings().selection;
    if (m == ArgMatch::directory) return s.no_descend ? ArgMatch::none : m;
    if (m == ArgMatch::full) {
        if (s.pax_n && e.matched) return ArgMatch::none;
        e.matched = true;
    }
    return m;
}

constexpr int NO_ENTRY = -1;
constexpr int REFUSED = -2;

// The first argument that matches decides; -notarg turns that around.
int match_arguments(const char* name, int32_t& len) {
    bool invert = settings().selection.notarg != 0;
    for (int k = g_table.npat; k < nend(); k++) {
        if (argument_match(g_table.entries[k], name, len) != ArgMatch::none) return invert ? REFUSED : k;
    }
    return invert ? NO_ENTRY : REFUSED;
}

// Excluding with -match-tree drops what lies below an excluded directory
// too, as the walk does when creating.
bool excludes_tree(const char* name, int32_t len, int32_t end) {
    const SelectionSettings& s = settings().selection;
    return s.match_tree && s.invert_patterns && end > 0 && end < len && name[end] == '/';
}

// GNU tar matches a directory member without its trailing slash: "d/*"
// excludes what is below d, not d itself.
int32_t excluded_length(const char* name, int32_t len) {
    if (settings().personality != Personality::gnutar) return len;
    while (len > 1 && name[len - 1] == '/') len--;
    return len;
}

int match_patterns(const char* name, int32_t& len) {
    bool once = settings().selection.pax_n != 0;
    if (len < 0) len = static_cast<int32_t>(std::strlen(name));
    int32_t plen = excluded_length(name, len);
    for (int k = 0; k < g_table.npat; k++) {
        Entry& e = g_table.entries[k];
        if (once && e.matched) continue;
        int32_t end = match_prefix(e, name, plen);
        if (end == plen || excludes_tree(name, plen, end)) {
            e.matched = true;
            return k;
        }
    }
    return NO_ENTRY;
}

// Relative C= directories are relative to the start directory.
void follow_directory(const char* dir) {
    const char* current = g_table.current_directory;
    if (!dir || (current && std::strcmp(current, dir) == 0)) return;
    if (g_hooks.leaving_directory) g_hooks.leaving_directory();
    dochdir(g_table.start_directory.c_str(), true);
    dochdir(dir, true);
    g_table.current_directory = dir;
    if (g_hooks.entered_directory) g_hooks.entered_directory();
}

bool select_name(const char* name, bool creating) {
    int32_t len = -1;
    int deciding = NO_ENTRY;
    if (!creating && nend() > g_table.npat) {
        deciding = match_arguments(name, len);
        if (deciding == REFUSED) return false;
    }
    if (g_table.npat > 0) {
        deciding = match_patterns(name, len);
        if ((deciding != NO_ENTRY) == (settings().selection.invert_patterns != 0)) return false;
    }
    if (!creating && g_table.follow_directories && deciding >= 0) follow_directory(g_table.entries[deciding].directory);
    return true;
}

// Entries given before the first C= of their kind (all of them when no C=
// was given among them) belong to the start directory, as when creating.
void tie_to_start(int from, int to) {
    int first_with_dir = from;
    while (first_with_dir < to && !g_table.entries[first_with_dir].directory) first_with_dir++;
    for (int k = from; k < first_with_dir; k++) g_table.entries[k].directory = g_table.start_directory.c_str();
}

void print_table() {
    print_message("npat: %d narg: %d\n", g_table.npat, nend() > g_table.npat ? nend() : 0);
    for (int k = 0; k < nend(); k++) {
        const Entry& e = g_table.entries[k];
        print_message("%s %s dir %s\n", k < g_table.npat ? "pat" : "arg", e.text.c_str(),
                      e.directory ? e.directory : "(NULL POINTER)");
    }
}

int first_reported() { return settings().selection.patterns_unreported ? g_table.npat : 0; }

}  // namespace

void add_select_pattern(const char* text, const char* directory) {
    // Patterns come first: no argument may have been added yet.
    Entry& e = new_entry(text, directory);
    compile(e);
    g_table.npat++;
}

void add_select_argument(const char* text, const char* directory) {
    Entry& e = new_entry(text, directory);
    if (settings().selection.pax_match && has_pattern_chars(e.text)) {
        compile(e);
        return;
    }
    std::string_view plain = e.text;
    while (plain.size() > 1 && plain.back() == '/') plain.remove_suffix(1);
    e.plain = plain;
}

void close_selection(const char* start_directory, const char* current_directory) {
    bool debug = settings().diagnostics.debug != 0;
    if (debug) {
        print_message("closepattern(), maxplen %d\n", g_table.maxplen);
        print_table();
    }
    g_table.follow_directories = start_directory != nullptr;
    if (start_directory) g_table.start_directory = start_directory;
    g_table.current_directory = current_directory;
    if (start_directory) {
        tie_to_start(0, g_table.npat);
        tie_to_start(g_table.npat, nend());
    }
    if (debug) print_table();
    g_table.active = nend() > 0;
    g_table.states.assign(static_cast<size_t>(g_table.maxplen) + 1, 0);
}

SelectionHooks& selection_hooks() { return g_hooks; }

bool selection_active() { return g_table.active; }

bool member_selected(const char* name) {
    const SelectionSettings& s = settings().selection;
    if (s.list_file) {
        if (!list_hash_lookup(name)) return false;
        return !s.list_as_arguments || !g_table.active || select_name(name, false);
    }
    return !g_table.active || select_name(name, false);
}

bool file_selected(const char* name) { return !g_table.active || select_name(name, true); }

void report_unmatched() {
    if (settings().selection.list_as_arguments) list_hash_unmatched(true);
    if (nend() <= g_table.npat) return;
    for (int k = first_reported(); k < nend(); k++) {
        const Entry& e = g_table.entries[k];
        if (!e.matched) warn_code(-1, "'%s' did not match\n", e.text.c_str());
    }
}

bool selection_unmatched() {
    if (settings().selection.list_as_arguments && list_hash_unmatched(false)) return true;
    if (nend() <= g_table.npat) return false;
    for (int k = first_reported(); k < nend(); k++)
        if (!g_table.entries[k].matched) return true;
    return false;
}

void clear_selection() { g_table = Table{}; }

}  // namespace trov
