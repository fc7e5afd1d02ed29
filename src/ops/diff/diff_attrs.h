// The attribute comparisons of diff: extended attributes and ACLs as sets,
// whichever writer stored them.
#pragma once
#include "formats/fileinfo.h"

namespace trov {

// True when the two lists hold different attributes (names or values).
bool xattrs_differ(const Xattr* archived, const Xattr* disk);

// True when the access or the default ACLs differ in any entry.
bool acls_differ(const FileInfo& archived, const FileInfo& disk);

}  // namespace trov
