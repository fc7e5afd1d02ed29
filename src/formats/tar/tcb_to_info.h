// Header to file record, for every tar variant.
#pragma once

#include "formats/codec_context.h"
#include "formats/fileinfo.h"
#include "formats/tar/tcb.h"

namespace trov {

// Fills `info` from the verified header in `tcb`; meta headers before the
// member are read past through `ctx` (the member's header then is in
// `tcb`). 0, or the non-zero result of reading the header after a meta
// header (end of archive). f_name and f_lname must point to
// MAX_NAME_LEN + 1 bytes.
int tcb_to_info(TCB& tcb, FileInfo& info, const CodecContext& ctx);

// Forgets which once-per-run warnings were printed (tests).
void reset_conversion_warnings();

}  // namespace trov
