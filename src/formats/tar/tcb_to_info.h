// Header to file record, for every tar variant.
#pragma once

#include "formats/fileinfo.h"
#include "formats/tar/tcb.h"

namespace trov {

// Fills `info` from the verified header in `tcb`; meta headers before the
// member are read past (the member's header then is in `tcb`). 0, or the
// non-zero result of reading the header after a meta header (end of
// archive). f_name and f_lname must point to MAX_NAME_LEN + 1 bytes.
int tcb_to_info(TCB& tcb, FileInfo& info);

// Times before 1970 are negative: base-256 fields led by 0xFF.
// Octal fields are read with 64 bits.
int64_t tcb_time(const char* field, std::size_t avail, const char* name);

// Forgets which once-per-run warnings were printed (tests).
void reset_conversion_warnings();

}  // namespace trov
