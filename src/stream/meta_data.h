// The data of meta members (extended headers, long-name records) moved
// between memory and the archive buffer, padded to whole blocks.
#pragma once
#include <cstdint>

namespace trov {

// Copies size bytes and consumes the rest of the last block. The archive
// ending first is fatal: "Cannot recover from error - exiting.\n".
void read_meta_data(char* target, int64_t size);
// Consumes size bytes rounded up to whole blocks; fatal as above.
void skip_meta_data(int64_t size);
// Writes size bytes and NUL padding to the block's end.
void write_meta_data(const char* source, int64_t size);

}  // namespace trov
