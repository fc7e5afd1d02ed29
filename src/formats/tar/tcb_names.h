// Member names as a header stores them in its own fields.
#pragma once

#include "formats/fileinfo.h"
#include "formats/tar/tcb.h"

namespace trov {

// Builds f_name (prefix, '/', name) and f_lname from the header fields that
// no long-name record or extended header has replaced. The caller has put
// NULs at the ends of the fields; both buffers hold MAX_NAME_LEN + 1 bytes.
void tcb_to_longname(const TCB& tcb, FileInfo& info);

}  // namespace trov
