/*
 * Builds and writes the header block of a meta member by filling a temporary FileInfo and passing
 * it through info_to_tcb like an ordinary member.
 */
#include "formats/tar/meta_member.h"

#include <cstring>

#include "base/settings.h"
#include "formats/checksum.h"
#include "formats/fileinfo.h"
#include "formats/filetypes.h"
#include "formats/tar/info_to_tcb.h"
#include "formats/tar/tcb.h"

namespace trov {

void write_meta_header(const char* name, uint32_t xftype, char typeflag, int64_t size, const CodecContext& ctx) {
    FileInfo meta;
    std::memset(&meta, 0, sizeof meta);
    // Room for a full 100-byte name field and a NUL; longer names are cut.
    char name_copy[101] = "";
    std::size_t len = strnlen(name, 100);
    std::memcpy(name_copy, name, len);
    meta.f_name = name_copy;
    meta.f_namelen = static_cast<uint32_t>(len);
    meta.f_mode = 0600;
    meta.f_size = meta.f_rsize = size;
    meta.f_xftype = meta.f_rxftype = xftype;
    meta.f_filetype = xftype_to_filetype(xftype);
    meta.f_type = xftype_to_modetype(XT_FILE);
    TCB tcb;
    std::memset(&tcb, 0, sizeof tcb);
    std::memcpy(tcb.v7.t_name, name_copy, meta.f_namelen);
    info_to_tcb(meta, tcb);
    // Must follow info_to_tcb, which sets its own type flag, and precede the checksum, which
    // covers this byte.
    tcb.v7.t_typeflag = typeflag;
    if (!settings().archive.nullout) write_checksum(tcb.t_block);
    ctx.write_block(ctx.self, tcb.t_block);
}

}  // namespace trov
