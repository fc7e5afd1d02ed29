// Diff: compares archive members with the objects of the same name in the
// file system and prints one line per member that differs. Member data is
// compared in place from the archive buffer, never copied.
#pragma once
#include <cstdint>
#include <cstdio>

#include "formats/fileinfo.h"

namespace trov {

// The diff loop over the whole archive.
void diff();
// The members reported as different so far.
int differences_reported();

// Compares one member whose header has been read; its data is consumed.
void diff_entry(FileInfo& info);

// True when a dump member's directory listing differs from the directory
// on disk; with -v -v the entries on one side only are listed on out.
bool diff_dir_content(FILE* out, const FileInfo& info);

// True when the file's content equals the member's data (consumed).
bool diff_data(FileInfo& info);
// The same for a sparse member: its data where its map puts it, zeros
// everywhere else (the member is consumed, also when its map is damaged).
bool diff_sparse_data(FileInfo& info);

// The "symlink" comparison of an archived and a disk link target.
bool same_link_target(const char* archived, const char* disk);

}  // namespace trov
