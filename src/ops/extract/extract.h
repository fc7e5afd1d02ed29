// Extraction: recreating archive members in the file system. Every path is
// resolved beneath the extraction directory (ops/beneath.h): no symbolic
// link, whether this archive made it or an earlier one left it, leads a
// creation, truncation, link or metadata change outside it.
#pragma once
#include <sys/stat.h>

#include "base/paths.h"
#include "formats/fileinfo.h"

namespace trov {

// The extraction loop over the whole archive. volhdr: the volume header
// name the archive must carry, or null. Returns 0.
int extract(const char* volhdr);
// Around a change of the working directory in the middle of an extraction
// (a C= of the selection): finish what is pending beneath the old one, then
// make the new one the extraction directory.
void leave_extraction_directory();
void enter_extraction_directory();

// Extracts one member whose header has been read; the member's data is
// consumed (written or skipped) before it returns. True when created.
bool extract_entry(FileInfo& info);
// The same for a member whose selection was decided already.
bool extract_selected_entry(FileInfo& info);

// True when the existing object under the member's name is to be kept.
bool keep_existing(FileInfo& info);
// True when a symbolic link with the member's target is already there.
bool same_symlink(FileInfo& info);

// Creates the missing parent directories of path (not path itself).
bool create_dirs(const char* path);
// Creates path as an intermediate directory (mode from the umask).
bool make_missing_dir(const char* path);

// The creators, one per kind of member; true on success.
bool make_dir(FileInfo& info);
bool link_file(FileInfo& info);
bool make_symlink(FileInfo& info);
bool make_fifo(FileInfo& info);
bool make_special(FileInfo& info);
bool create_file(FileInfo& info);
// Writes the member's data to fd and, unless it is standard output under
// -to-stdout, syncs it, applies the member's metadata to it (set_modes_fd)
// and closes it. True on success; a complete regular file takes its
// metadata and is left to its sync batch (ops/sync_batch.h), which reports
// a failure of the sync later.
bool write_file(int fd, FileInfo& info);

// Removes the leading '/' from f_name (and from f_lname unless the member
// is a symbolic link); warns once per run.
void strip_leading_slashes(FileInfo& info);

// The creation mode learnt from the umask when extraction started.
int extraction_dirmode();
// Learns dirmode from the process umask and fixes the umask as extraction
// wants it (owner bits cleared when not running as root).
void fix_extraction_umask();

// What is on disk under name, beneath the extraction directory: lstat, or
// stat under -h. 0 or -1 (errno).
int lookup_existing(const char* name, struct stat& st);

// Forgets the once-per-run state (tests).
void reset_extraction_state();

}  // namespace trov
