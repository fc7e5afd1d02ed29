// Hard-link groups of cpio archives while extracting.
#pragma once
#include "formats/fileinfo.h"

namespace trov {

// A member of a multiply-linked file in a cpio archive. True when it was
// dealt with here (its group made, or its name recorded until the data
// arrives); false when the caller extracts it, perhaps turned into a link
// to the file's first name.
bool extract_linked_member(FileInfo& info);

// After a member was made: the first name of a file in odc and bin, to
// which its later names may now be linked.
void linked_member_made(const FileInfo& info);

// At the end of the archive: the groups whose data never came.
void report_groups_without_data();

}  // namespace trov
