// Deferred directory times and modes. Creating a file inside a directory
// changes the directory's modification time, and a read-only directory
// cannot receive its content, so both wait until extraction has moved past
// the directory. A stack mirrors the path of the directory registered last;
// registering a directory outside a stacked one finishes the stacked one
// (parents before children); what remains is finished by the flush.
//
// Each directory's device and inode are remembered when it is registered;
// it is finished through a descriptor opened without following a link and
// only if it is still the same directory (otherwise it is reported under
// SECURITY and skipped).
#pragma once
#include "formats/fileinfo.h"
#include "fs/metadata.h"

namespace trov {

// Registers directory name with its times (nullptr: none) and its final
// mode (-1: none). An empty name flushes everything; "." and "./" are kept
// apart and finished by the flush.
void dir_times(const char* name, const FileTimes* times, int mode);

// For set_modes: the record's times when with_times, and mode (-1: none).
void dir_times_from_info(const char* name, const FileInfo& info, bool with_times, int mode);

// For intermediate directories made by extraction: no times, this mode.
void dir_mode_only(const char* name, int mode);

// Finishes every pending directory: dir_times("", nullptr, -1).
void flush_dir_times();

// True when the directory holding member (a path) has not been finished
// yet, or is the extraction directory itself: whatever is made in it
// cannot spoil times already set.
bool dir_times_pending_for(const char* member);

}  // namespace trov
