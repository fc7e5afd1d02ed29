/*
 * Chooses where a member's two names come from and copies them out of the header. Link name and
 * member name are decided separately, so a long record for one still leaves the other to the
 * header, while F_HAS_NAME keeps both as they are.
 */
#include "formats/tar/tcb_names.h"

#include <cstring>

#include "formats/props.h"

namespace trov {
namespace {

// Sparse and continuation members use the prefix area for other fields.
bool prefix_in_use(const TCB& tcb) {
    const Props& p = props();
    if (!(p.pr_nflags & PR_PREFIX) || p.pr_maxprefix <= 0) return false;
    char tf = tcb.v7.t_typeflag;
    if ((p.pr_nflags & PR_PREFIX_REUSED) && (tf == 'S' || tf == 'M')) return false;
    return tcb.ustar.t_prefix[0] != '\0';
}

void copy_field(char* out, const char* field, std::size_t max) {
    std::size_t n = strnlen(field, max);
    std::memcpy(out, field, n);
    out[n] = '\0';
}

}  // namespace

void tcb_to_longname(const TCB& tcb, FileInfo& info) {
    if (info.f_flags & F_HAS_NAME) return;
    if (!(info.f_flags & F_LONGLINK) && !(info.f_xflags & XF_LINKPATH))
        copy_field(info.f_lname, tcb.v7.t_linkname, sizeof tcb.v7.t_linkname);
    if (info.f_flags & F_LONGNAME || info.f_xflags & XF_PATH) return;
    if (!prefix_in_use(tcb)) {
        copy_field(info.f_name, tcb.v7.t_name, sizeof tcb.v7.t_name);
        return;
    }
    std::size_t max_prefix = static_cast<std::size_t>(props().pr_maxprefix);
    // The prefix may fill its whole field, so its length is bounded. With "usr/src" plen is 7, the
    // slash goes to f_name[7] and the name starts at f_name[8].
    std::size_t plen = strnlen(tcb.ustar.t_prefix, max_prefix);
    std::memcpy(info.f_name, tcb.ustar.t_prefix, plen);
    info.f_name[plen] = '/';
    copy_field(info.f_name + plen + 1, tcb.v7.t_name, sizeof tcb.v7.t_name);
}

}  // namespace trov
