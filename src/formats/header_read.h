// Reading header after header: format detection at the first one, checksum
// and magic verification, the end of the archive, resynchronisation with -i.
#pragma once

#include "formats/tar/tcb.h"

namespace trov {

// 0 when `block` now holds a verified header, -1 at the end of the archive.
int get_tcb(TCB& block);

// True when the archive ends at `block` (the second end block is read and
// checked). False leaves the block after it in `block` when one was read.
bool eof_block(TCB& block);

// True for an end block of the current format.
bool is_end_block(const TCB& block);

// The current header type (negative: byte-swapped) and whether the first
// header has fixed it. archive_type_known() fixes it without looking at the
// archive (copy mode reads the stream it writes itself).
int current_hdrtype();
bool hdrtype_known();
void archive_type_known(int type);

// t_vers of the last old-trov header read.
char archive_version();
void set_archive_version(char vers);

// Forgets everything learnt from an archive (tests).
void reset_header_reader();

}  // namespace trov
