/*
 * Keeps the recorded dumps in one list, fills it from text lines and picks the reference for a new
 * dump. read_dumpdates hands each line to parse_dump_line, which cuts it into name, level and date
 * and gives them to record_dump; find_previous_dump searches the result. dump_record_line goes the
 * other way, and its layout must stay readable for the parser. The quiet flag of the latest
 * parse_dump_line call also governs later messages from record_dump and parse_dump_date.
 */
#include "dump/dump_dates.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/getargs.h"
#include "base/messages.h"
#include "formats/volume/volhdr.h"

namespace trov {
namespace {

std::vector<DumpEntry> g_entries;
bool g_quiet = false;

void say(const char* text) {
    if (!g_quiet) warn_code(-1, "%s", text);
}

bool blank_line(const char* line) {
    for (; *line; line++)
        if (*line != ' ' && *line != '\t' && *line != '\n') return false;
    return true;
}

// The one column a tab after `len` bytes reaches.
int tab_column(std::size_t len) { return static_cast<int>((len / 8 + 1) * 8); }

}  // namespace

std::vector<DumpEntry>& dump_entries() { return g_entries; }

const char* dump_date_text(const DumpDate& date) { return date_text(date.sec); }

bool parse_dump_date(const char* text, DumpDate* date, const char** end) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') p++;
    int64_t sec = 0;
    if (!parse_integer(p, 10, &sec, &p)) {
        say("Error parsing dump date\n");
        return false;
    }
    int64_t frac = 0;
    if (*p == '.') {
        p++;
        int n = 0;
        for (; *p >= '0' && *p <= '9'; p++)
            if (n < 9) {
                // At most nine digits are gathered, then scaled to microseconds: ".5" becomes
                // 500000 and ".1234567" becomes 123456. Further digits are skipped.
                frac = frac * 10 + (*p - '0');
                n++;
            }
        for (; n < 6; n++) frac *= 10;
        for (; n > 6; n--) frac /= 10;
    }
    if (*p != ' ' && *p != '\0' && *p != '\n') {
        say("Error parsing dump date\n");
        return false;
    }
    *date = DumpDate{sec, static_cast<int32_t>(frac)};
    if (end) *end = p;
    return true;
}

bool parse_dump_line(char* line, bool quiet) {
    g_quiet = quiet;
    char* sep = nullptr;
    // The name ends at the first tab followed by a blank, so a tab before another character stays
    // part of it. The search starts at the second character, which keeps the name from being
    // empty.
    for (char* p = line[0] ? line + 1 : line; *p; p++)
        if (p[0] == '\t' && p[1] == ' ') {
            sep = p;
            break;
        }
    if (!sep) {
        say("Error parsing mount point\n");
        return false;
    }
    *sep = '\0';
    const char* p = sep + 1;
    while (*p == ' ' || *p == '\t') p++;
    int64_t level = 0;
    const char* after = p;
    bool got = parse_integer(p, 0, &level, &after);
    p = after;
    int flags = 0;
    if (got && *p == 'P') {
        flags |= DUMP_PARTIAL;
        p++;
    }
    if (!got || *p != ' ') {
        say("Error parsing dump level\n");
        return false;
    }
    DumpDate date;
    if (!parse_dump_date(p, &date, nullptr)) return false;
    record_dump(line, static_cast<int>(level), flags, date, false);
    return true;
}

void read_dumpdates(const char* file) {
    g_entries.clear();
    FILE* f = std::fopen(file, "r");
    if (!f) {
        if (errno == ENOENT) {
            warn_sys("Warning no %s.\n", file);
            return;
        }
        fatal_sys("Cannot open %s.\n", file);
    }
    char line[4096 + 2];
    int number = 0;
    while (std::fgets(line, sizeof line, f)) {
        number++;
        std::size_t len = std::strlen(line);
        if (len && line[len - 1] == '\n') line[--len] = '\0';
        // Tested before parsing, because parse_dump_line overwrites the separator with a NUL.
        bool blank = blank_line(line);
        if (!parse_dump_line(line, false) && !blank)
            warn_code(-1, "Unknown format in '%s' line %d\n", file, number);
    }
    std::fclose(f);
}

void record_dump(const char* name, int level, int flags, DumpDate date, bool update) {
    for (DumpEntry& e : g_entries) {
        // Name, level and the partial bit identify an entry; the cumulative bit does not count.
        if (e.name != name || e.level != level || (e.flags & DUMP_PARTIAL) != (flags & DUMP_PARTIAL)) continue;
        if (update) {
            e.date = date;
            e.flags = flags;
            return;
        }
        if (!g_quiet)
            warn_code(-1, "Duplicate tardumps entry '%s %d%s %lld'.\n", e.name.c_str(), e.level,
                          (e.flags & DUMP_PARTIAL) ? "P" : "", static_cast<long long>(e.date.sec));
        // When reading aloud, a duplicate with another second is fatal; in quiet mode the first
        // entry simply stays.
        if (e.date.sec != date.sec && !g_quiet) fatal_code(-1, "Timestamps differs - aborting.\n");
        return;
    }
    g_entries.push_back(DumpEntry{name, level, date, flags});
}

namespace {

// Among the entries of this name and partial bit, the one at this level
// (cumulative) or the newest of a lower level.
const DumpEntry* candidate(const char* name, int level, int flags) {
    const DumpEntry* best = nullptr;
    for (const DumpEntry& e : g_entries) {
        if (e.name != name || (e.flags & DUMP_PARTIAL) != (flags & DUMP_PARTIAL)) continue;
        if ((flags & DUMP_CUMULATIVE) && e.level == level) return &e;
        // With equal dates the entry later in the list wins.
        if (e.level < level && (!best || e.date.sec >= best->date.sec)) best = &e;
    }
    return best;
}

}  // namespace

const DumpEntry* find_previous_dump(const char* name, int level, int flags) {
    // The first search sees lower levels only, the second may also take the same level. For a
    // cumulative level 1 with level 0 at second 100 and level 1 at 200, b is newer and wins.
    // Without a lower level the result is null. The pointer lasts only until the list changes.
    const DumpEntry* a = candidate(name, level, flags & ~DUMP_CUMULATIVE);
    const DumpEntry* b = candidate(name, level, flags);
    if (a && b && b->date.sec > a->date.sec) return b;
    return a;
}

std::string dump_record_line(const DumpEntry& e) {
    // Lines up the level after the name: 5 characters put the tab at column 8 and leave 33 blanks;
    // 40 characters give 41 - 48 = -7, raised to 1. That one blank is what parse_dump_line needs
    // after the tab.
    int spaces = 41 - tab_column(e.name.size());
    if (spaces < 1) spaces = 1;
    time_t t = static_cast<time_t>(e.date.sec);
    char when[64];
    // ctime_r's text ends in a newline, which also ends the record, so the substitute carries one
    // too.
    if (!ctime_r(&t, when)) std::snprintf(when, sizeof when, "(unknown date)\n");
    return format("%s\t%*s%2d%s %10lld.%6.6lld %s", e.name.c_str(), spaces, "", e.level,
                  (e.flags & DUMP_PARTIAL) ? "P" : "", static_cast<long long>(e.date.sec),
                  static_cast<long long>(e.date.usec), when);
}

}  // namespace trov
