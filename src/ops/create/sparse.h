// Sparse files when creating: the map of the file's data regions in the
// header and its extension records, then only the mapped data.
#pragma once
#include <cstdint>

#include "formats/fileinfo.h"
#include "formats/tar/tcb.h"

namespace trov {

// The creation hook for files that look sparse (fd open on the file, tcb
// the member's built header); a file whose map cannot be made is dumped
// as an ordinary file.
void put_sparse_file(FileInfo& info, TCB& tcb, int fd);

// The blocks the member of the file takes (data and map records) as
// put_sparse_file would write it; -1 after a reported failure to open it.
int64_t sparse_member_blocks(const FileInfo& info);

}  // namespace trov
