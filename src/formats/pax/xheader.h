// POSIX.1-2001 extended headers: writing the records of a member, reading
// and applying them, global headers.
#pragma once
#include <cstddef>

#include "formats/codec_context.h"
#include "formats/fileinfo.h"
#include "formats/tar/tcb.h"

namespace trov {

// Seams for the volume-header code. Each may stay empty (see driver/wiring.cpp).
struct XhdrHooks {
    // Around the records of a 'g' header being read.
    void (*global_start)() = nullptr;
    void (*global_end)() = nullptr;
    // "VELKOR.release", "VELKOR.archtype" and "VELKOR.volhdr.*" records;
    // false for a keyword it does not know.
    bool (*volhdr_record)(const char* keyword, std::size_t klen, const char* value, std::size_t vlen) = nullptr;
};
XhdrHooks& xhdr_hooks();

// "VELKOR.os2.ead" data, kept as it came.
struct OpaqueEa {
    const char* data;
    std::size_t len;
};

// The record buffer and the global record.
void xhdr_init();

// ---------------------------------------------------------------- writing

// Appends the records of a member to the record buffer (what info_to_xhdr
// writes); false when it needs none.
bool xhdr_member_records(const FileInfo& info);
// Writes the extended header of a member, after a pending global header.
void info_to_xhdr(const FileInfo& info, const CodecContext& ctx);
// The buffer's records as an extended header member with this typeflag;
// empties the buffer.
void write_xhdr(char typeflag, const CodecContext& ctx);

void xhdr_mark_global_pending();
bool xhdr_global_pending();
// A pending global header with no member header to precede: written alone.
void xhdr_write_pending_global(const CodecContext& ctx);

// The writers of what precedes a header (HeaderExtras of
// formats/tar/info_to_tcb.h): an extended header where the format has one,
// else long-name records; and long-name records alone.
void write_xhdr_or_longnames(FileInfo& info, const CodecContext& ctx);
void write_longname_records(FileInfo& info, const CodecContext& ctx);

// ---------------------------------------------------------------- reading

// At the start of every header conversion: forgets the values of the last
// member's extended header and applies what the global headers set.
void xhdr_begin_member(FileInfo& info);

// Reads the data of the extended header member `tcb` (typeflag 'x', 'X' or
// 'g') and applies its records to `info` (for 'g': to the global record,
// which then applies to this and every later member). False when the
// archive ends inside the data.
bool read_xhdr(const TCB& tcb, FileInfo& info, const CodecContext& ctx);
// read_xhdr, then the next header into tcb: 0, or -1 at the end of the archive.
int tcb_to_xhdr(TCB& tcb, FileInfo& info, const CodecContext& ctx);

// Applies the records in [start, end) to info; false after a syntax error,
// which leaves the rest unapplied. Bytes of the range are changed while a
// record is applied and put back.
bool parse_xhdr(FileInfo& info, char* start, char* end);

// The header type named by the last "VELKOR.archtype" record parsed: 0 none,
// -1 an unknown name.
int xhdr_archtype();
void xhdr_clear_archtype();
// The same looked up in [start, end) without applying anything or saying a
// word (the archive type from the first extended header).
int xhdr_find_archtype(const char* start, const char* end);

// The largest extended header read; longer ones are skipped.
constexpr long long XHDR_MAX_SIZE = 64LL * 1024 * 1024;

// Forgets the global record and the reported keywords (tests).
void xhdr_reset_state();
void xhdr_forget_reported();

}  // namespace trov
