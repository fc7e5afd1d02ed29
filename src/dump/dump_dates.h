// The dump dates file: when each file system was last dumped at each level,
// one text line per dump. Read once when a level dump starts, it gives the
// reference dump (only files changed since then are archived); a successful
// dump with -wtardumps records itself in it.
#pragma once
#include <string>
#include <vector>

#include "base/settings.h"

namespace trov {

constexpr int DUMP_PARTIAL = 0x1;
constexpr int DUMP_CUMULATIVE = 0x2;

struct DumpEntry {
    std::string name;  // the dumped file system (C= directory or fs-name=)
    int level = 0;
    DumpDate date;
    int flags = 0;  // DUMP_PARTIAL; DUMP_CUMULATIVE of the run that recorded it
};

// The entries in file order.
std::vector<DumpEntry>& dump_entries();

void read_dumpdates(const char* file);
// The reference for a new dump of (name, level, flags), or null.
const DumpEntry* find_previous_dump(const char* name, int level, int flags);
// update: the run's own dump replaces an entry of the same identity;
// otherwise (reading) such a duplicate is reported.
void record_dump(const char* name, int level, int flags, DumpDate date, bool update);
// Records this run's dump in the file. False after a reported failure,
// which leaves the file as it was.
bool write_dumpdates(const char* file, const char* name, int level, int flags, DumpDate date);

// "the epoch", or the 24-character local-time text.
const char* dump_date_text(const DumpDate& date);
// Seconds, optionally "." and a fraction, into date; false after the
// message for a text that is none.
bool parse_dump_date(const char* text, DumpDate* date, const char** end);

// One line as the file holds it (with its newline).
std::string dump_record_line(const DumpEntry& e);
// Parses one line (without its newline) into the list; false when it is
// not a record.
bool parse_dump_line(char* line, bool quiet);

}  // namespace trov
