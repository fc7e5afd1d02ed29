// Whether an object on disk carries ACLs or extended attributes, asked
// without reading them (find's -acl and -xattr). The object itself is
// asked, never what a symbolic link points to.
#pragma once

namespace trov {

// An access ACL beyond the permission bits, or a default ACL.
bool path_has_acl(const char* path);
// An attribute other than the ACLs kept as attributes.
bool path_has_xattrs(const char* path);

}  // namespace trov
