// The tree walk of find mode: visits every object below a start path and
// hands each to a callback. It enters every directory through a descriptor
// opened without following a link (unless links are followed) and checked
// against the examination that chose it, and works from there, so a
// directory swapped for a link or another directory meanwhile cannot lead
// it elsewhere. Depth is bounded by memory only: the walk keeps its own
// stack and at most a few dozen descriptors, and names relative to the
// current directory never grow.
#pragma once
#include <sys/stat.h>

#include <cstddef>

namespace trov {

struct FindNode;

// WalkState::status
constexpr int WALK_PRUNE = 0x1;     // set by the callback: do not descend
constexpr int WALK_NO_ENTER = 0x2;  // the directory could not be entered
constexpr int WALK_NO_START = 0x4;  // the starting directory cannot be opened
constexpr int WALK_NO_RETURN = 0x8;

// WalkState::flags
constexpr int WALK_PHYSICAL = 0x1;
constexpr int WALK_MOUNT = 0x2;
constexpr int WALK_DEPTH_FIRST = 0x4;
constexpr int WALK_CHDIR = 0x8;
constexpr int WALK_FOLLOW_ARGS = 0x10;
constexpr int WALK_FOLLOW_ALL = 0x20;
constexpr int WALK_NO_EXIT = 0x100;

// Callback types.
enum WalkType {
    WALK_FILE = 1,         // neither a directory nor a symbolic link
    WALK_SYMLINK = 2,      // not followed
    WALK_DIR = 3,          // before its content (after it in depth-first mode)
    WALK_CYCLE = 4,        // its own ancestor: its content is not visited
    WALK_UNREADABLE = 5,   // cannot be entered or read
    WALK_NO_STAT = 6,      // cannot be examined
    WALK_DANGLING = 7,     // a followed link whose target does not exist
};

// WalkState::member_flags (archive members)
constexpr int WALK_MEMBER_INFO = 0x1;  // the flags below are known
constexpr int WALK_HAS_ACL = 0x2;
constexpr int WALK_HAS_XATTR = 0x4;

struct WalkState {
    int status = 0;
    size_t base = 0;  // where the object's own name begins in the path
    int level = 0;    // start paths are level 0
    int flags = WALK_PHYSICAL | WALK_CHDIR;
    int maxdepth = -1;
    int mindepth = -1;
    const char* lname = nullptr;  // a member's link target
    const FindNode* expr = nullptr;
    int error = 0;
    int member_flags = 0;
    // True when an entry that is no directory is not wanted whatever it
    // is, judged by its path alone: it is then not even examined.
    bool (*rejects)(const char* path, const WalkState& state) = nullptr;
    // True when nothing the callback does changes the tree (no program
    // runs): a directory the listing names is then opened first and
    // examined through its descriptor, one examination fewer.
    bool open_listed_dirs = false;
    // True when, besides, rejects may be called from a second thread: the
    // walk may then list and examine ahead of itself (find/lookahead.h).
    bool lookahead = false;
};

// path is the full path (the object's name relative to the current
// directory starts at state.base); st may be changed. 0 continues.
using WalkCallback = int (*)(char* path, struct stat& st, int type, WalkState& state);

// Walks one start path: the callback's last non-zero result, 0, or -1 on a
// fatal walk error (with WALK_NO_EXIT; else the run ends).
int tree_walk(const char* path, WalkCallback callback, WalkState& state);
// Back to the directory the walk started from; true when there is none.
bool walk_home();
void walk_close();

}  // namespace trov
