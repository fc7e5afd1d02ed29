// File record to header, for every tar variant, and writing the header.
#pragma once

#include "formats/fileinfo.h"
#include "formats/tar/tcb.h"

namespace trov {

// Fills a cleared header from the record: every field but the names (see
// the name storing code) and the checksum. Sets the f_xflags bits of the
// values that need an extended header in formats that have one.
void info_to_tcb(FileInfo& info, TCB& tcb);

// Writes what must precede the header, then checksums the header and puts
// it into the archive buffer (a header inside the buffer, F_TCB_BUF, only
// advances it).
void write_tcb(TCB& tcb, FileInfo& info);

// Writers of the records that precede a header (extended headers, long-name
// records); driver/wiring.cpp installs those of formats/pax.
struct HeaderExtras {
    void (*write_xhdr)(FileInfo& info) = nullptr;
    void (*write_longnames)(FileInfo& info) = nullptr;
    bool (*global_pending)() = nullptr;
};
HeaderExtras& header_extras();

}  // namespace trov
