// Resolution of member paths beneath the extraction directory. No symbolic
// link, whether this archive made it or an earlier one left it, may lead a
// create, link, chmod, chown, utimens or xattr call outside that directory.
// A path is resolved to the directory holding its last component plus the
// component's name; every call made with the pair is an *at() call relative
// to that directory that does not follow the last component. Links that
// stay inside the tree are followed as usual.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>

#include "base/settings.h"
#include "base/unique_fd.h"

struct open_how;

namespace trov {

// Modes of resolution, taken from the extraction options by beneath_flags.
enum : unsigned {
    BENEATH_TRUST = 0x1,     // -..: the archive is trusted; links lead anywhere
    BENEATH_ABSOLUTE = 0x2,  // -/: an absolute name is resolved from "/"
};
unsigned beneath_flags(const ExtractionSettings& opts);

// Makes dir the extraction directory (a failure leaves none, errno set).
// While none is open, paths are resolved as the system resolves them
// (relative to the working directory), and the last component is still
// never followed.
bool open_beneath_root(const char* dir, unsigned flags);
void close_beneath_root();
bool beneath_root_open();

// The directory that holds the last component of a path, and its name.
struct BeneathPath {
    int dirfd = -1;       // borrowed or owned (see owned); an O_PATH descriptor
    char name[256] = "";  // last component; "." when the path names a directory by "." or ".."
    std::shared_ptr<UniqueFd> owned;  // holds dirfd unless it is the root itself; shared with the cache
};

// Consecutive members mostly share their directory, so the directories
// resolved last are kept open and reused for the same directory part. What
// this process changes in the tree cannot make them stale: removals go
// through unlink_beneath, and forget_resolved_dirs is called after a
// directory's own permissions change. Other changes made to the tree while
// it is open call forget_resolved_dirs too.
//
// Fills out for path. Returns 0, or the error (also left in errno):
//   EXDEV   the path, or a link on the way, leads outside the extraction
//           directory (absolute names without -/ included);
//   ENOENT, ENOTDIR, EACCES, ELOOP, ENAMETOOLONG as the system reports them
//           for a parent directory.
int resolve_beneath(const char* path, BeneathPath& out);

// open(2) of path beneath the extraction directory. With O_NOFOLLOW in
// oflags the last component is not followed; without it a link there is
// followed as long as it stays inside. Returns the descriptor or -1 (errno).
int open_beneath(const char* path, int oflags, mode_t mode = 0);

// unlinkat(where.dirfd, where.name, flags), forgetting the directories
// resolved so far (the name may have been one of them, or a link on the
// way to one). 0 or -1 (errno).
int unlink_beneath(const BeneathPath& where, int flags);
// Drops the reused directories: the next resolution looks afresh.
void forget_resolved_dirs();

// lstat / stat beneath the extraction directory: 0 or -1 (errno).
int lstat_beneath(const char* path, struct stat& st);
int stat_beneath(const char* path, struct stat& st);

// Test seam: replaces the openat2 system call (nullptr restores it), so the
// walk used on kernels without it can be tested. Forgets what was learnt
// about the running kernel.
using Openat2Call = long (*)(int dirfd, const char* path, open_how* how, unsigned long size);
void set_openat2_call(Openat2Call call);

}  // namespace trov
