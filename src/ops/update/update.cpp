#include "ops/update/update.h"

#include <cstdio>

#include "base/archive_stats.h"
#include "base/messages.h"
#include "base/settings.h"
#include "formats/cpio/cpio_codec.h"
#include "formats/header_state.h"
#include "formats/header_types.h"
#include "formats/props.h"
#include "io/buffer.h"
#include "ops/create/links.h"
#include "ops/update/update_cache.h"
#include "stream/data_loop.h"
#include "stream/header_stream.h"

namespace trov {
namespace {

// The header the scan ended at: a cpio trailer tells the byte order.
TCB last_header;

void remember(const FileInfo& info) {
    // A name that did not fit is not the member's name.
    if (info.f_flags & (F_BAD_NAME | F_BAD_LINKNAME)) return;
    update_cache_add(info.f_name, member_time(info));
}

int absolute(int type) { return type < 0 ? -type : type; }

bool is_cpio_type(int type) { return absolute(type) >= H_BIN && absolute(type) <= H_CRC; }

// cpio and odc write the same header.
int header_kind(int type) { return absolute(type) == H_CPIO ? H_ODC : absolute(type); }

// A member of another family (or cpio variant) after the old ones would
// end the archive for its readers, or be taken as damage.
void refuse_foreign_type(int given, int found) {
    bool same = is_cpio_type(found) ? header_kind(given) == header_kind(found) : !is_cpio_type(given);
    if (!same)
        fatal_code(-1, "Cannot append %s members to a %s archive.\n", header_type_name(given),
                   header_type_name(found));
}

// H= when given; else the archive's own format where it can be written,
// so that one archive keeps one format for its readers.
int format_of_new_members() {
    const Settings& s = settings();
    if (!hdrtype_known()) return s.archive.header_type;
    int found = archive_stats().header_type;
    if (s.derived.header_type_given) {
        refuse_foreign_type(s.archive.header_type, found);
        return s.archive.header_type;
    }
    if (is_cpio_type(found)) return absolute(found);
    return found >= H_V7TAR && found <= H_SUNTAR ? found : s.archive.header_type;
}

// The new members overwrite the trailer; without one the end of the old
// members is not known.
void check_cpio_end(const TCB& last) {
    if (!hdrtype_known() || !is_cpio_type(archive_stats().header_type)) return;
    if (!end_marked())
        fatal_code(-1, "Cannot update '%s': the cpio archive has no trailer.\n", current_archive_name());
    follow_bin_order(last);
}

// The archive ended inside a member's meta headers. A long name or
// extended header there would name (or describe) the first new member
// for every reader; a global header is meant for what follows.
void refuse_orphan_header(char typeflag) {
    if (typeflag == 'g' || !(props().pr_typeflagtab[static_cast<unsigned char>(typeflag)] & TF_META)) return;
    fatal_code(-1, "Cannot update '%s': the archive ends with a long name or extended header of a missing member.\n",
               current_archive_name());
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
        for (;;) {
            char first_typeflag = tcb.v7.t_typeflag;
            if (tcb_to_info(tcb, info) != 0) {
                if ((props().pr_flags & PR_CPIO) && is_cpio_trailer(info)) mark_trailer_for_update();
                else if (!(props().pr_flags & PR_CPIO)) refuse_orphan_header(first_typeflag);
                break;
            }
            if (s.diagnostics.debug) std::fprintf(s.derived.list_stream, "R %s\n", info.f_name);
            if (update) remember(info);
            if ((props().pr_flags & PR_CPIO) && info.f_nlink > 1) reserve_link_numbers(info.f_dev, info.f_ino);
            void_file(info);
            if (get_tcb(tcb) < 0) break;
        }
    }
    last_header = tcb;
    if (update && s.diagnostics.debug)
        print_message("used %lld bytes for update cache.\n", static_cast<long long>(update_cache_bytes()));
}

void update_scan() {
    refuse_unseekable();
    skip_all();
    // Bytes swapped in pairs would go back to the medium unswapped, and
    // the new members would not be swapped at all.
    if (archive_stats().swapped == 1) fatal_code(-1, "Cannot update byte swapped archives.\n");
    check_cpio_end(last_header);
    int type = format_of_new_members();
    back_up();
    prepare_update();
    set_props(type);
}

}  // namespace trov
