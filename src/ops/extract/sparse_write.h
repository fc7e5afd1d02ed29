// Writing data with holes: a sparse member placed by its map, and any
// member under -force-hole. Holes are seeked over where the output is a
// regular file; into a pipe or a file being appended to they are written as
// zeros. The result never reaches beyond the member's size.
#pragma once
#include "formats/fileinfo.h"

namespace trov {

// As extract_data: 1 all written, 0 after a reported failure (a damaged
// map skips the member's data), -1 when the archive ended inside the data.
// OWN_FILE: a regular file of our own, written from its start; STDOUT:
// standard output, whatever it is; STREAM: an output that cannot seek.
enum class SparseOutput { OWN_FILE, STDOUT, STREAM };

int extract_sparse(int fd, FileInfo& info, SparseOutput output);
int write_with_holes(int fd, FileInfo& info);

}  // namespace trov
