/*
 * Fills a header block from a FileInfo for the format in force, and decides whether extra records
 * must go with it. info_to_tcb writes the common fields, sets f_xflags for values that need an
 * extended header, and then lets the format's encoder add its part. It has to run before
 * header_needs_extras, which reads those flags and the prefix in the block. write_header_extras
 * then sends the records through the hooks kept in g_extras.
 */
#include "formats/tar/info_to_tcb.h"

#include <string>

#include "base/messages.h"
#include "base/settings.h"
#include "formats/cpio/cpio_codec.h"
#include "formats/filetypes.h"
#include "formats/header_types.h"
#include "formats/numbers.h"
#include "formats/props.h"
#include "formats/registry.h"
#include "formats/tar/tar_codec.h"

namespace trov {
namespace {

constexpr uint64_t TWO_GIB = 0x80000000ULL;
// 2^33, the first size that eleven octal digits cannot hold.
constexpr uint64_t EIGHT_GIB = 0x200000000ULL;

// Hooks shared by the whole program and set through header_extras(); each is tested for being set
// before it is called.
HeaderExtras g_extras;

// The type in force is negative for a byte-swapped archive.
int absolute_type() {
    int t = props_type();
    return t < 0 ? -t : t;
}

bool has_xhdr() { return (props().pr_flags & PR_XHDR) != 0; }

// mode, uid and gid: 7 digits with '0' fill, 6 with blanks.
int short_digits() { return props().pr_fillc == '0' ? 7 : 6; }

// The largest values of 7 and 6 octal digits: 2097151 and 262143.
uint32_t id_max() { return short_digits() == 7 ? 0x1FFFFF : 0x3FFFF; }

// An id beyond the digits: an extended header carries it and the field the
// largest id it holds; without one, base-256 where the format allows it.
void put_id(char* field, uint32_t id, uint32_t xflag, FileInfo& info) {
    // Take uid 3000000, above 2097151: pax stores 2097151 and sets XF_UID, while xtrov has no
    // extended headers and writes base-256. A format with neither, such as ustar, stores the
    // capped value, which unfit_numbers can report.
    uint32_t max = id_max();
    if (id > max && !has_xhdr() && (props().pr_flags & PR_BASE256)) {
        llong_to_base256(field, id, 7);
        return;
    }
    if (id > max && has_xhdr()) info.f_xflags |= xflag;
    ulong_to_octal(field, id > max ? max : id, short_digits());
}

void put_size(char* field, uint64_t size, uint32_t xflag, FileInfo& info) {
    if (size >= EIGHT_GIB) {
        // Both steps may apply: xustar flags the size for the extended header and also writes it
        // in base-256. Without base-256 the field holds 0.
        if (has_xhdr()) info.f_xflags |= xflag;
        if (props().pr_flags & PR_BASE256) ullong_to_base256(field, size, 11);
        else ulong_to_octal(field, 0, 11);
    } else if (size >= TWO_GIB) {
        // Sizes from 2 GiB up to 8 GiB still fit in eleven digits but take the 64-bit conversion;
        // smaller ones fit the 32-bit cast below.
        ullong_to_octal(field, size, 11, props().pr_fillc);
    } else {
        ulong_to_octal(field, static_cast<uint32_t>(size), 11);
    }
}

bool is_meta_member(const FileInfo& info) {
    return info.f_xftype == XT_LONGNAME || info.f_xftype == XT_LONGLINK || info.f_xftype == XT_VOLHDR ||
           info.f_xftype == XT_META;
}

struct NameNeeds {
    int x1;  // what the flags say
    int x2;  // what the lengths say
};

NameNeeds name_needs(const TCB& tcb, const FileInfo& info) {
    const Props& p = props();
    int x1 = ((info.f_flags & (F_LONGNAME | F_LONGLINK)) ? 1 : 0) + ((info.f_xflags & (XF_PATH | XF_LINKPATH)) ? 1 : 0);
    // A filled prefix means the name was split and needs no record. With a short-name limit of
    // 100, a name of 120 bytes counts as too long only while the prefix is empty. gnutar is judged
    // by length alone.
    bool prefix_empty = tcb.ustar.t_prefix[0] == '\0';
    bool x2 = (info.f_flags & F_ADDSLASH) ||
              (static_cast<int>(info.f_namelen) > p.pr_maxsname && (prefix_empty || absolute_type() == H_GNUTAR)) ||
              static_cast<int>(info.f_lnamelen) > p.pr_maxslname;
    return {x1, x2 ? 1 : 0};
}

// Prints a message when flags and lengths disagree, and changes nothing. Members that are
// themselves metadata are left out.
void check_name_flags(const TCB& tcb, const FileInfo& info, NameNeeds n) {
    if (n.x1 == n.x2 || is_meta_member(info)) return;
    print_message("type: %ld name: '%s' x1 %d x2 %d namelen: %ld prefix: '%.*s' lnamelen: %ld\n",
                  static_cast<long>(info.f_filetype), info.f_name ? info.f_name : "", n.x1, n.x2,
                  static_cast<long>(info.f_namelen), props().pr_maxprefix, tcb.ustar.t_prefix,
                  static_cast<long>(info.f_lnamelen));
}

// An unset hook counts as nothing pending.
bool global_pending() { return g_extras.global_pending && g_extras.global_pending(); }

}  // namespace

HeaderExtras& header_extras() { return g_extras; }

std::string unfit_numbers(const FileInfo& info) {
    std::string unfit;
    if (props().pr_flags & PR_CPIO) return cpio_unfit_numbers(info);
    // Either way of storing large numbers makes every value fit, so the list is empty.
    if (has_xhdr() || (props().pr_flags & PR_BASE256)) return unfit;
    auto add = [&unfit](const char* field, long long value) {
        if (!unfit.empty()) unfit += ", ";
        unfit += field;
        unfit += ' ';
        unfit += std::to_string(value);
    };
    if (info.f_uid > id_max()) add("uid", info.f_uid);
    if (info.f_gid > id_max()) add("gid", info.f_gid);
    // Times before 1970 are reported too, as the plain field has no sign.
    if (info.f_mtime.sec < 0 || info.f_mtime.sec > TIME_FIELD_MAX) add("mtime", info.f_mtime.sec);
    return unfit;
}

void info_to_tcb(FileInfo& info, TCB& tcb) {
    const Settings& s = settings();
    // The block is left untouched, so its contents mean nothing in this mode.
    if (s.archive.nullout) return;
    // Headers that are no tar block are built by their codec alone.
    if (props().pr_flags & PR_CPIO) {
        const FormatRow* row = find_format(props_type());
        if (row && row->encode) row->encode(tcb, info);
        return;
    }
    // With modebits the file type bits are stored beside the permissions, cut to 16 bits;
    // otherwise just the low 12 bits are kept.
    int mode = s.metadata.modebits ? ((info.f_mode | info.f_type) & 0xFFFF) : (info.f_mode & 07777);
    ulong_to_octal(tcb.v7.t_mode, static_cast<uint32_t>(mode), short_digits());
    put_id(tcb.v7.t_uid, info.f_uid, XF_UID, info);
    put_id(tcb.v7.t_gid, info.f_gid, XF_GID, info);
    put_size(tcb.v7.t_size, static_cast<uint64_t>(info.f_rsize), XF_SIZE, info);
    put_time_field(tcb.v7.t_mtime, info.f_mtime.sec, XF_MTIME, info);
    tcb.v7.t_typeflag = xftype_to_typeflag(info.f_xftype);
    const FormatRow* row = find_format(props_type());
    // Runs last, so an encoder finds the common fields filled and may replace them. Rows without
    // one, such as tar and v7tar, keep just those fields.
    if (row && row->encode) row->encode(tcb, info);
}

bool header_needs_extras(const TCB& tcb, const FileInfo& info) {
    NameNeeds needs = name_needs(tcb, info);
    check_name_flags(tcb, info, needs);
    // f_xflags alone is enough, so formats with starting flags get an extended header for each
    // such member.
    return needs.x1 != 0 || needs.x2 != 0 || info.f_xflags != 0 || global_pending();
}

// Call it only when header_needs_extras holds, because anything without flags or pending global
// records goes out as long-name records.
void write_header_extras(FileInfo& info, const CodecContext& ctx) {
    // The extended header takes precedence and the function returns after it, so a member never
    // gets both kinds of record from one call.
    if (info.f_xflags != 0 || global_pending()) {
        if (!g_extras.write_xhdr) fatal_unbuilt("Extended headers", true);
        g_extras.write_xhdr(info, ctx);
        return;
    }
    if (!g_extras.write_longnames) fatal_unbuilt("Long-name records", true);
    g_extras.write_longnames(info, ctx);
}

}  // namespace trov
