// The cpio codec: members whose header is no 512-byte block. A fixed part
// (26, 76 or 110 bytes) is followed by the name with its NUL, padding, the
// data (a symbolic link's target) and padding; the archive ends with the
// member "TRAILER!!!". The registry's cpio rows point here.
#pragma once
#include <cstdint>
#include <string>

#include "formats/codec_context.h"
#include "formats/fileinfo.h"
#include "formats/tar/tcb.h"

namespace trov {

// The fixed part of the current create type from the record; the name
// size counts f_namelen and its NUL.
void encode_cpio(TCB& tcb, FileInfo& info);

// The magic of the current archive type.
bool recognise_cpio(const TCB& tcb);

// Magic and digits of a fixed part just read; says what is wrong, naming
// the block `position`.
bool cpio_header_ok(const TCB& tcb, int64_t position);

// The record from the fixed part in `tcb`; reads the name and a link
// target through ctx and passes over the data of members that have none
// to give (directories, devices). A name or target that cannot be held is
// reported and marked (F_BAD_NAME, F_BAD_LINKNAME) with f_rsize left to
// skip. 0, or -1 at the trailer or when the archive ends inside the member.
int read_cpio_member(TCB& tcb, FileInfo& info, const CodecContext& ctx);

// The fixed part, the name, padding and a symbolic link's target; in crc
// a regular file's check field is f_sum.
void write_cpio_member(const TCB& tcb, FileInfo& info, const CodecContext& ctx);

// The numbers of the record that the current create type would cut, as
// "uid 70000, mtime -1"; empty when all of them fit.
std::string cpio_unfit_numbers(const FileInfo& info);

// The last member of a cpio archive.
void write_cpio_trailer(const CodecContext& ctx);

// True for the record of the trailer member that read_cpio_member ended at.
bool is_cpio_trailer(const FileInfo& info);

// Binary headers written from now on: in the byte order of the one in
// `tcb` (an archive appended to keeps its order; readers take the order
// of the first header for all).
void follow_bin_order(const TCB& tcb);

// The crc check of data: its bytes as unsigned values, summed (as the
// other programs that read crc archives verify it).
uint32_t cpio_data_sum(uint32_t sum, const char* data, int64_t size);

}  // namespace trov
