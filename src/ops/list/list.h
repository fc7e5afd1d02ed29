// Listing (-t) and the member lines that creation, extraction and diff
// print with -v.
#pragma once
#include <cstdint>
#include <cstdio>

#include "formats/fileinfo.h"

namespace trov {

// The listing loop over the whole archive.
void list_archive();

// The line of one member on out, by default list_stream (long form when
// verbose).
void print_member_line(FileInfo& info, FILE* out = nullptr);

// The entry that -w asks about: its line when verbose, else its name.
void show_entry(FileInfo& info, FILE* out);

// The short report while creating, extracting and diffing (-v, -w); with a
// verbose level above 1 the full line instead. out as above.
void report_member(FileInfo& info, FILE* out = nullptr);

// Nine permission characters and a blank (or '+' for ACLs, then '@' for
// extended attributes) into buffer, which holds at least 12 bytes.
void format_mode(const FileInfo& info, char* buffer, int mode);

// The block number of the member's header for -block-number.
void set_member_block(int64_t block);

// ctime-like text of a time with its newline; out holds 32 bytes.
void time_text(int64_t sec, char* out);

}  // namespace trov
