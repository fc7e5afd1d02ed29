// The attributes beyond stat that -xattr and -acl ask for, collected for
// an examined object.
#pragma once
#include "base/settings.h"
#include "formats/fileinfo.h"

namespace trov {

// With -xattr, the extended attributes of f_sname into f_xattr; with -acl
// its ACLs; each only when the format can carry them and no plain lookup
// is under way (ops/metadata.h).
void collect_attributes(FileInfo& info, const MetadataSettings& opts);

}  // namespace trov
