// Names longer than a header's name field: the POSIX prefix split, the GNU
// long-name records ("././@LongName" 'L', "././@LongLink" 'K') and the
// decision that an extended header's path record is needed.
#pragma once
#include <cstddef>

#include "formats/codec_context.h"
#include "formats/fileinfo.h"
#include "formats/tar/tcb.h"

namespace trov {

// Puts f_name (f_namelen bytes) into t_name / t_prefix of a cleared header
// and sets the long-name flags; false when the name cannot be stored (the
// member is then not archived).
bool name_to_tcb(FileInfo& info, TCB& tcb);

// Where to split a name of len bytes (plus a '/' when slash) into prefix
// and name: the position of the '/', or -1.
int split_name(const char* name, std::size_t len, int slash);

// "%s: Name too long (%d > %d chars)\n" under the error control.
void name_too_long(const char* name, std::size_t len, int limit);

// A name that was split into the prefix goes into a long-name record or a
// path record instead (the prefix area is needed for sparse data).
void force_longname(TCB& tcb, FileInfo& info);

// Reads the data of an 'L' or 'K' record into f_name / f_lname (unless an
// extended header already gave the name); false when the archive ends
// inside it.
bool read_longname_data(const TCB& tcb, FileInfo& info, const CodecContext& ctx);
// read_longname_data, then the next header into tcb: 0, or -1 at the end
// of the archive.
int read_longname(TCB& tcb, FileInfo& info, const CodecContext& ctx);

// Writes the long-name records the member needs, before its header.
void write_longnames(const FileInfo& info, const CodecContext& ctx);

}  // namespace trov
