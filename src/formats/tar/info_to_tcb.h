// File record to header, for every tar variant, and what must precede the
// header in the archive.
#pragma once
#include <string>

#include "formats/codec_context.h"
#include "formats/fileinfo.h"
#include "formats/tar/tcb.h"

namespace trov {

// Fills a cleared header from the record: every field but the names (see
// the name storing code) and the checksum. Sets the f_xflags bits of the
// values that need an extended header in formats that have one.
void info_to_tcb(FileInfo& info, TCB& tcb);

// The numbers of the record that the format in force can neither hold nor
// carry elsewhere, as "uid 300000, mtime -1"; empty when all of them fit.
// Such a member is refused: archiving it would store a wrong value.
std::string unfit_numbers(const FileInfo& info);

// Whether the header needs records before it (an extended header or
// long-name records); with a disagreement between the name flags and the
// lengths the member is described on standard error.
bool header_needs_extras(const TCB& tcb, const FileInfo& info);
// Writes those records through ctx.
void write_header_extras(FileInfo& info, const CodecContext& ctx);

// Writers of the records that precede a header (extended headers, long-name
// records); driver/wiring.cpp installs those of formats/pax.
struct HeaderExtras {
    void (*write_xhdr)(FileInfo& info, const CodecContext& ctx) = nullptr;
    void (*write_longnames)(FileInfo& info, const CodecContext& ctx) = nullptr;
    bool (*global_pending)() = nullptr;
};
HeaderExtras& header_extras();

}  // namespace trov
