// The tar family's codec: what each variant reads from and writes to the
// fields beyond the common ones, and how its magic is recognised. The
// registry's rows point here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/fileinfo.h"
#include "formats/tar/tcb.h"

namespace trov {

// Variant parts of a header; the common fields are already in `info`.
// `block` is the position for messages.
void decode_old_tar(const TCB& tcb, FileInfo& info, int64_t block);
void decode_trov(const TCB& tcb, FileInfo& info, int64_t block);
void decode_gnutar(const TCB& tcb, FileInfo& info, int64_t block);
void decode_ustar(const TCB& tcb, FileInfo& info, int64_t block);
void decode_xtrov(const TCB& tcb, FileInfo& info, int64_t block);

void encode_trov(TCB& tcb, FileInfo& info);
void encode_gnutar(TCB& tcb, FileInfo& info);
void encode_ustar(TCB& tcb, FileInfo& info);
void encode_xtrov(TCB& tcb, FileInfo& info);

// Magic of a header whose checksum holds.
bool recognise_trov(const TCB& tcb);
bool recognise_gnutar(const TCB& tcb);
bool recognise_ustar(const TCB& tcb);
bool recognise_xtrov(const TCB& tcb);
bool recognise_xustar(const TCB& tcb);

// Shared by the decoder parts.
bool is_base256(const char* field);
// A 12-byte size field as a file size; false when it does not fit.
bool size_field(const char* field, std::size_t avail, int64_t* out, uint64_t* raw);
// Times before 1970 are negative: base-256 fields led by 0xFF. Octal
// fields are read with 64 bits.
int64_t tcb_time(const char* field, std::size_t avail, const char* name, int64_t block);
// The largest time an 11-digit octal field holds.
constexpr int64_t TIME_FIELD_MAX = 0x1FFFFFFFF;
// An 11-digit time field. Beyond its range an extended header (when the
// format has one) carries the time and the field the nearest value it
// holds; otherwise base-256 where the format allows it.
void put_time_field(char* field, int64_t sec, uint32_t xflag, FileInfo& info);
// The once-per-run warning about non-contiguous minor numbers.
bool& minor_bits_warned();

}  // namespace trov
