#include "ops/update/update.h"

#include <cstdio>

#include "base/archive_stats.h"
#include "base/messages.h"
#include "base/settings.h"
#include "formats/header_state.h"
#include "formats/header_types.h"
#include "formats/props.h"
#include "io/buffer.h"
#include "ops/update/update_cache.h"
#include "stream/data_loop.h"
#include "stream/header_stream.h"

namespace trov {
namespace {

void remember(const FileInfo& info) {
    // A name that did not fit is not the member's name.
    if (info.f_flags & (F_BAD_NAME | F_BAD_LINKNAME)) return;
    update_cache_add(info.f_name, member_time(info));
}

// H= when given; else the archive's own format where it can be written,
// so that one archive keeps one format for its readers.
int format_of_new_members() {
    const Settings& s = settings();
    if (s.derived.header_type_given || !hdrtype_known()) return s.archive.header_type;
    int found = archive_stats().header_type;
    return found >= H_V7TAR && found <= H_SUNTAR ? found : s.archive.header_type;
}

}  // namespace

void skip_all() {
    const Settings& s = settings();
    const bool update = s.operation.update != 0;
    static MemberBuffers buffers;
    TCB& tcb = buffers.tcb;
    FileInfo info = member_info(buffers);
    if (update) update_cache_init();
    if (get_tcb(tcb) == 0) {
        while (tcb_to_info(tcb, info) == 0) {
            if (s.diagnostics.debug) std::fprintf(s.derived.list_stream, "R %s\n", info.f_name);
            if (update) remember(info);
            void_file(info);
            if (get_tcb(tcb) < 0) break;
        }
    }
    if (update && s.diagnostics.debug)
        print_message("used %lld bytes for update cache.\n", static_cast<long long>(update_cache_bytes()));
}

void update_scan() {
    refuse_unseekable();
    skip_all();
    // Bytes swapped in pairs would go back to the medium unswapped, and
    // the new members would not be swapped at all.
    if (archive_stats().swapped == 1) fatal_code(-1, "Cannot update byte swapped archives.\n");
    back_up();
    prepare_update();
    set_props(format_of_new_members());
}

}  // namespace trov
