// Site defaults for tape drives and the FIFO, read from a small text file of
// "key=value" lines.
#pragma once
#include <cstdint>

namespace trov {

// The given name, or the shipped "/etc/default/trov".
const char* defaults_file_name(const char* name);
// The file the Solaris tar interface reads: "/etc/default/tar".
const char* tar_defaults_file_name();
// The file drive entries come from for the current personality.
const char* drive_defaults_file_name();

// Closes an open defaults file; with a name, opens that one for reading.
// 0 on success, -1 when it cannot be opened.
int open_defaults(const char* name);
// Rewinds the open file and returns the value of the first line that starts
// with key (the text after the key, newline removed), or nullptr. The value
// lives in a static buffer until the next call.
const char* read_default(const char* key);
void close_defaults();

// Reads the drive entry "archiveN=" (key) from the file (nullptr: the shipped
// file) into the settings: first archive name, block size and blocking
// factor, tape size in 512-byte blocks, not-a-tape flag. 1 on success, 0
// when the file or a usable entry is missing; the settings are then untouched.
int get_archive_entry(const char* key, const char* file_name);

// Takes the FIFO size and its maximum from the file (nullptr: the shipped
// file) when the FIFO size was not given.
void apply_fifo_defaults(int64_t* fifo_size, const char* file_name);

}  // namespace trov
