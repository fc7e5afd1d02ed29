// Volume headers as creation writes them: at the start of the archive and,
// from the archive buffer's volume change, at the start of every later
// volume (in the FIFO's tape side when the FIFO runs).
#include "ops/create/volume.h"

#include <string>

#include "base/archive_stats.h"
#include "base/settings.h"
#include "formats/pax/xheader.h"
#include "formats/pax/xheader_buffer.h"
#include "formats/tar/info_to_tcb.h"
#include "formats/tar/longnames.h"
#include "formats/volume/volhdr.h"
#include "ops/create/create.h"
#include "stream/header_stream.h"

namespace trov {
namespace {

void write_member(FileInfo& info, bool verbose) {
    TCB tcb{};
    info.f_tcb = &tcb;
    if (!name_to_tcb(info, tcb)) return;
    info_to_tcb(info, tcb);
    if (verbose) {
        put_header(info, tcb);
    } else {
        write_tcb(tcb, info);
    }
}

}  // namespace

void write_volhdr(const char* label, bool write_member_too) {
    const Settings& s = settings();
    if (!label && (s.archive.multivol || s.archive.volume_size)) label = "<none>";
    std::string kept = label ? label : "";
    volhdr_records(label ? kept.c_str() : nullptr);
    FileInfo info{};
    if (write_member_too && volhdr_member(info, label ? kept.c_str() : nullptr)) write_member(info, true);
}

void write_contheader(int64_t real_size, int64_t offset) {
    FileInfo info{};
    contheader_member(info, real_size, offset);
    write_member(info, false);
}

// The buffer is in the middle of writing a record, perhaps of an extended
// header: the records of the new volume go into a buffer of their own.
void write_volume_header_at_change(int64_t previous_blocks, bool member_continues, int64_t member_size,
                                   int64_t continuation_offset) {
    VolumeHeader& v = volhdr_outgoing();
    v.blockoff = static_cast<uint64_t>(previous_blocks);
    v.volno = archive_stats().volume_number;
    const char* label = (v.flags & VH_LABEL) ? volhdr_string(v, VS_LABEL) : nullptr;
    std::string kept = label ? label : "";
    bool was_pending = xhdr_global_pending();
    XhdrBuffer saved = xhdr_save();
    write_volhdr(label ? kept.c_str() : nullptr, false);
    if (member_continues) write_contheader(member_size, continuation_offset);
    xhdr_write_pending_global(buffer_context());
    xhdr_restore(saved);
    if (was_pending) xhdr_mark_global_pending();
}

}  // namespace trov
