// Which archive format a first block belongs to.
#pragma once

#include <cstdint>

#include "formats/tar/tcb.h"

namespace trov {

// The header type of the block (0 when nothing matches, negative when the
// block is byte-swapped). retry is false on the outer call; the block is
// left as it was. `position` is the block number for -debug messages.
int get_hdrtype(TCB& block, bool retry, int64_t position);

// The xustar time test: byte 475 NUL (for 'M' also a blank or a base-256
// offset), octal digits in the access and change times, each ended by a
// blank or NUL.
bool xustar_times_ok(const TCB& block);

// Byte order of a binary cpio header: 16 as written, -16 swapped.
int cpio_bin_order(const char* block);

// The magic marks of the tar family.
bool has_ustar_magic(const TCB& block);  // "ustar\0" "00"
bool has_gnu_magic(const TCB& block);    // "ustar  \0"
bool has_xtrov_magic(const TCB& block);  // "tar\0" at 508

// Exchanges the bytes of every pair.
void swap_block(char* data, int size);

}  // namespace trov
