// Listings and examinations made ahead of the tree walk by a second thread.
// Archiving a file costs more than examining one, so while the walk
// archives, the thread walks the same tree ahead of it, in the same order,
// through descriptors of its own (each directory opened without following
// links, relative to its parent's descriptor, and checked by device and
// inode), and hands over per directory its listing and the examinations of
// its entries. The walk takes a directory's record by its place in the
// walk (the entry indices from the start directory) and checks it against
// its own examination; what it does not find it does itself. The thread
// never goes more than a bounded number of directories ahead, nor into a
// directory the walk has passed, nor onto another file system; the walk
// takes nothing older than a few milliseconds.
#pragma once
#include <sys/stat.h>

#include <vector>

namespace trov {

struct WalkState;
struct LookaheadDir;

// Starts the thread on the start directory, open on dirfd and listed by
// listing (both stay the walk's); path is the walk's path of it. False
// when no thread runs (no descriptors to spare).
bool lookahead_start(int dirfd, const char* listing, const char* path, const WalkState& state);
// Ends the thread; records not taken are released.
void lookahead_stop();

// The record of the directory at place key, which the walk examined as
// st; null when the thread has none for it, or none recent enough.
LookaheadDir* lookahead_find(const std::vector<int>& key, const struct stat& st);
// The record's listing, now the caller's (malloc'd). The start
// directory's is a copy of the walk's own and need not be taken.
char* lookahead_take_listing(LookaheadDir* dir);
// The examination (lstat) of the index-th entry, or null where the thread
// made none or made it too long ago.
const struct stat* lookahead_entry(const LookaheadDir* dir, int index);
void lookahead_free(LookaheadDir* dir);

}  // namespace trov
