// The data loop: a member's data handed out in place from the archive
// buffer, piece by piece, to a consumer; and skipping it.
#pragma once
#include <cstdint>

#include "formats/fileinfo.h"
#include "formats/tar/tcb.h"

namespace trov {

// Gets a piece of the archive buffer; returns how many bytes it consumed.
using DataConsumer = int64_t (*)(void* context, char* data, int64_t count);

// Hands the member's f_rsize bytes to the consumer, each piece at most
// piece_limit bytes (0: the buffer's transfer size). verb names the action
// in error messages ("writing", "reading", "void"). 1 when every piece was
// consumed in full, 0 when a consumer came back short, -1 when the archive
// ended inside the data.
int extract_data(FileInfo& info, DataConsumer consumer, void* context, int64_t piece_limit, const char* verb);

// Accepts every piece. With it the loop may skip the data without reading
// it where the medium allows.
int64_t void_consumer(void* context, char* data, int64_t count);

// Skips the member's data (f_xsize when the size was out of range); an
// archive that ends inside it is fatal.
int void_file(FileInfo& info);

// Sparse extension blocks that the size field does not count (GNU layout).
// False when the archive ends among them.
bool skip_sparse_extensions(const TCB& tcb);

}  // namespace trov
