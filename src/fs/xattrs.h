// Extended attributes of files on disk: every attribute of an object read
// into f_xattr while creating, and a list set on an extracted object.
#pragma once
#include <sys/types.h>

#include "formats/fileinfo.h"

namespace trov {

// Reads the names (with their namespace, "user." ...) and values of path
// itself, not of what a symbolic link points to. The list lives until the
// next call; f_xattr is null when the object has none. The ACLs kept as
// attributes (system.posix_acl_*) are left to the ACL code. A failure is
// reported under GETXATTR and leaves what was read so far; false then.
bool get_xattrs(const char* path, FileInfo& info);

// Forgets the list; f_xattr becomes null.
void clear_xattrs(FileInfo& info);

// Sets every attribute of the list on path itself (lsetxattr); with
// skip_capability "security.capability" is left out (its owner change
// failed, so the file must not gain the capability). Failures are reported
// under SETXATTR, one per attribute; returns the number of failures.
int apply_xattrs(const char* path, const Xattr* list, bool skip_capability);
// Removes the user and trusted attributes of path that the list lacks (a
// file written in place keeps those it had). Failures as above.
int drop_other_xattrs(const char* path, const Xattr* list);
// The same on an open descriptor.
int apply_xattrs_fd(int fd, const char* name, const Xattr* list, bool skip_capability);

// The system calls behind both sides; tests put their own here. A null
// member restores the real call.
struct XattrCalls {
    ssize_t (*list)(const char* path, char* names, size_t size);
    ssize_t (*get)(const char* path, const char* name, void* value, size_t size);
};
void set_xattr_calls(const XattrCalls& calls);

}  // namespace trov
