// Finding the data regions of a file that looks sparse. The map follows one
// rule whatever the file system: every 512-byte piece (counted from the
// start of the file) that holds a non-zero byte is data, every other piece
// is hole; a file that ends in a hole gets a last entry of one byte at its
// end so that it can be rebuilt to its full length. Where the file system
// tells its holes (SEEK_DATA/SEEK_HOLE) only the data it reports is read.
#pragma once
#include <cstdint>

#include "formats/fileinfo.h"
#include "formats/sparse_map.h"

namespace trov {

// Builds the map of the open file (f_size bytes) and sets f_rsize to the
// mapped bytes; leaves the file offset at 0. The number of entries, or 0
// after a reported failure (the map is then empty). by_reading skips the
// file system's answer, as where it has none.
int scan_holes(int fd, FileInfo& info, SparseMap& map, bool by_reading = false);

// True when the n bytes are all zero.
bool all_zero(const char* data, int64_t n);

}  // namespace trov
