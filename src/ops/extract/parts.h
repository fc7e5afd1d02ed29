// Pieces shared by the extraction files; not for other modules.
#pragma once
#include <sys/stat.h>

#include <cstdint>

#include "formats/fileinfo.h"

namespace trov {

// An attempt refused because the path leads outside the extraction
// directory; the creators report it under SECURITY, not OPEN.
constexpr int ESCAPES = -2;

// True when running as root: owners are restored and intermediate
// directories need no owner bits added.
bool extracting_as_root();

// One creation attempt: 0, the system error, or ESCAPES.
using Attempt = int (*)(FileInfo& info);

// The create-and-retry pattern: the attempt; on failure the parent
// directories and again; then, when the error is EACCES or EEXIST (or
// EISDIR with eisdir), removal of the object in the way and once more.
// Returns the final result of the attempt.
int create_with_retry(FileInfo& info, Attempt attempt, bool eisdir);

// create_dirs after an attempt failed with err; when the parents cannot be
// made and err only said that one is missing, err becomes the reason.
bool make_parents(const char* path, int& err);

// Writes count bytes to fd, retrying interrupted writes; *done counts what
// was written. False on a failure (errno; a write of nothing is ENOSPC).
bool write_all(int fd, const char* data, int64_t count, int64_t* done);

// A regular file with other names is replaced by a new one rather than
// written through. When a later hard-link member names one of those other
// names, it is unlinked here so that the link can take it: the archive
// says it is the new file. True when that was done.
bool unlink_other_name_of_replaced(const char* name);

// The umask extraction runs under (set by fix_extraction_umask).
mode_t extraction_umask();

// A regular file this run has just created, and its mode and owner when
// they are known without a look at it.
struct NewFile {
    int fd = -1;
    bool known = false;
    struct stat state {};
};
// Opens f_name beneath the extraction directory as a new regular file,
// only if nothing at all is in the way (O_EXCL, no link followed). fd is
// -1 (errno set) when it could not be made so.
NewFile open_new_file(const FileInfo& info);
// write_file for a file from open_new_file.
bool write_new_file(const NewFile& file, FileInfo& info);
// Forgets what was learnt about directories: at the start of a run, and
// when an existing directory takes a member's metadata.
void forget_new_file_dirs();

// Reports a path that leads outside the extraction directory.
void report_escape(const FileInfo& info);

// Archives that list a directory's members after other directories (as
// bsdtar does) create files in a directory whose times were already set.
// Extracted directories are remembered, and those whose modification time
// a later member changed get their times again before the final flush.
void remember_extracted_dir(const FileInfo& info);
// Called before a member is made: only a member made in a directory that
// may have been finished can spoil times, and without one the directories
// need no look at the end.
void note_member_parent(const char* name);
void restore_spoiled_dir_times();
// Incremental restore: a directory not in the dump is as the dumped one
// was, so a member replaced in it must not leave it a new time. Called
// before anything of the member is made.
void keep_restored_parent_times(const char* name);

void reset_keep_state();

}  // namespace trov
