// The selection table: pat= patterns, then the file arguments of a reading
// run, at most 100 entries together. Each entry remembers the C= directory
// it was given under and whether it ever matched a whole name, so that an
// extraction can follow the directories and the run can name what matched
// nothing. A list= file replaces the table (select/list_hash.h).
#pragma once

namespace trov {

constexpr int MAX_SELECTION_ENTRIES = 100;

// Both are fatal on overflow ("Too many patterns") and on a pattern that
// does not compile ("Bad pattern"). A directory of null means none.
void add_select_pattern(const char* text, const char* directory);
// Compiled as a pattern only with -pax-match and a metacharacter in it.
void add_select_argument(const char* text, const char* directory);

// Once, after the last entry: patterns given before any C= are tied to the
// start directory; current_directory is the C= the run is already in.
void close_selection(const char* start_directory, const char* current_directory);
bool selection_active();

// Whether the run works on this member (reading) or file (creating: only
// the patterns count). The list= file, when given, decides instead. An
// extraction or diff changes to the directory of the deciding entry.
bool member_selected(const char* name);
bool file_selected(const char* name);

// Told around a directory change of member_selected, so that the
// extraction finishes what is pending beneath the old directory and then
// takes the new one as its root.
struct SelectionHooks {
    void (*leaving_directory)() = nullptr;
    void (*entered_directory)() = nullptr;
};
SelectionHooks& selection_hooks();

// "'%s' did not match" for each entry without a whole-name match, when
// file arguments were given.
void report_unmatched();
// Whether some pattern or argument matched no member (what the report names).
bool selection_unmatched();

void clear_selection();

}  // namespace trov
