// POSIX access and default ACLs of files on disk in their text form:
// entries "tag:qualifier:permissions" separated by commas, named entries
// with the numeric id appended ("user:joe:rw-:1001"), so that a host that
// lacks the name can restore by id.
#pragma once
#include <cstdint>
#include <string>

#include "formats/fileinfo.h"

namespace trov {

// Reads the access ACL of path when it says more than the permission bits,
// and the default ACL of a directory when it has one, into f_acl_access and
// f_acl_default (null when absent) with their f_xflags bits. Symbolic links
// have none. The texts live until the next call. A failure is reported
// under GETACL; false then.
bool get_acls(const char* path, FileInfo& info);

// The text of an ACL read from an archive turned into the form the system
// takes: named entries by local id (the name when this host knows it, else
// the id that came with it). False when the text is no ACL.
bool acl_text_to_local(const char* text, std::string* local);

// Sets the ACL of the text on path (the default ACL when is_default). Bad
// text is reported under BADACL, a refusal of the system under SETACL.
bool apply_acl_text(const char* path, const char* text, bool is_default);
// Both ACLs of the record (the default one for a directory). One the record
// lacks is removed: the object may have inherited it from its directory's
// default ACL, or kept it from before when written in place. False when
// one failed.
bool apply_acls(const char* path, const FileInfo& info);

// The mode an object has under the access ACL of the text: its group bits
// are the ACL's mask. bsdtar writes the owning group's bits instead.
uint32_t mode_under_acl(uint32_t mode, const char* access_text);

// True when this build can read and set ACLs.
bool acls_supported();

}  // namespace trov
