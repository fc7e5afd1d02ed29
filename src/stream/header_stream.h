// Headers between the archive buffer and the codecs: the next verified
// header block (format detection at the first one, the end of the archive,
// resynchronisation with -i), the conversion of a member header with the
// buffer behind it, and writing a header with what precedes it.
#pragma once

#include "formats/codec_context.h"
#include "formats/fileinfo.h"
#include "formats/tar/tcb.h"

namespace trov {

// 0 when `block` now holds a verified header, -1 at the end of the archive.
int get_tcb(TCB& block);
// True when the archive ended without its end blocks (nothing more to read
// where a header would start).
bool archive_ended_early();
// The header that the meta header in `block` (a long name or extended
// header) was written for; an archive that ends instead has lost it.
int get_announced_tcb(TCB& block);

// True when the archive ends at `block` (the second end block is read and
// checked). False leaves the block after it in `block` when one was read.
bool eof_block(TCB& block);

// Fixes the header type without looking at the archive (copy mode reads
// the stream it writes itself).
void archive_type_known(int type);

// The codec context backed by the archive buffer.
const CodecContext& buffer_context();

// tcb_to_info with the archive buffer behind it.
int tcb_to_info(TCB& tcb, FileInfo& info);

// The header block and name buffers a reading loop fills member after member.
struct MemberBuffers {
    TCB tcb;
    char name[MAX_NAME_LEN + 1];
    char lname[MAX_NAME_LEN + 1];
};
// A cleared record whose header and names point into `buffers`.
FileInfo member_info(MemberBuffers& buffers);

// True, and counted as a name too long, when an extended header's name or
// link target did not fit: the header names some other path.
bool unusable_name(const FileInfo& info);

// Writes what must precede the header, then checksums the header and puts
// it into the archive buffer (a header inside the buffer, F_TCB_BUF, only
// advances it). Without -multivol a member that does not fit the rest of
// a tsize= volume starts the next volume first.
void write_tcb(TCB& tcb, FileInfo& info);

// The archive's last member for formats that end with one (cpio); false
// for those that end with zero blocks.
bool write_trailer_member();
// Fewer bytes than a block that hold the trailer of a cpio archive: the
// whole archive when first, else its end.
bool ends_cpio_archive(const char* data, int64_t count, bool first);
// The archive in force keeps its headers on 512-byte blocks (tar, not cpio).
bool archive_in_blocks();

}  // namespace trov
