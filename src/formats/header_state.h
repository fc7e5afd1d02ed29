// What the reader has learnt about the archive (its header type and the
// old trov version byte) and the checks every header passes: the end
// block and the verification of checksum and magic. Pure functions of the
// block and that state; getting the blocks is the stream room's part.
#pragma once
#include <cstdint>

#include "formats/tar/tcb.h"

namespace trov {

// The current header type (negative: byte-swapped) and whether the first
// header has fixed it.
int current_hdrtype();
bool hdrtype_known();
// Fixes the type: sets the format properties and the archive statistics.
void fix_hdrtype(int type);

// t_vers of the last old-trov header read.
char archive_version();
void set_archive_version(char vers);

// Forgets everything learnt from an archive (tests).
void reset_header_reader();

// True for an end block of the current format.
bool is_end_block(const TCB& block);

// Checksum and magic of a header of the current type; prints what is
// wrong with the block number `block`. `end_block`: the block is an end
// block that -i let through.
bool verify_header(TCB& block, bool end_block, int64_t position);

}  // namespace trov
