// Reading extended header members and the global record they may set.
#include <algorithm>
#include <cstring>

#include "base/errctl.h"
#include "base/messages.h"
#include "base/settings.h"
#include "formats/numbers.h"
#include "formats/pax/xattr_list.h"
#include "formats/pax/xheader.h"
#include "formats/pax/xheader_buffer.h"
#include "formats/pax/xheader_internal.h"

namespace trov {
namespace {

XhdrHooks g_hooks;
// Backs the strings of the member being read: its records are parsed with st.values pointing here,
// and merge_global copies global user and group names here too.
XhdrValues g_member_values;
// Kept apart from g_member_values so that parsing a member's own header does not write into
// storage used for global headers.
XhdrValues g_global_values;
// What the member took from the global record before a later global header.
uint32_t g_merged_bits;

// The fields of a global header that apply to the members after it.
constexpr uint32_t GLOBAL_FIELDS = XF_ATIME | XF_CTIME | XF_MTIME | XF_UID | XF_UNAME | XF_GID | XF_GNAME |
                                   XF_PATH | XF_LINKPATH | XF_SIZE | XF_DEVMAJOR | XF_DEVMINOR | XF_FFLAGS |
                                   XF_REALSIZE | XF_OFFSET;

// info.f_name and info.f_lname point into the arrays of the same object, so clearing info also
// loses the pointers; xhdr_reset_state sets them again.
struct GlobalRecord {
    FileInfo info;
    char name[MAX_NAME_LEN + 1];
    char lname[MAX_NAME_LEN + 1];
    bool binary;  // "hdrcharset=BINARY" in a global header
};

// Built on the first call and kept until the program ends; xhdr_reset_state empties it in place,
// so references to it stay valid.
GlobalRecord& global_record() {
    static GlobalRecord* g = [] {
        auto* r = new GlobalRecord{};
        r->info.f_name = r->name;
        r->info.f_lname = r->lname;
        return r;
    }();
    return *g;
}

// The target must have room for len + 1 bytes. A member without a buffer for the name is passed
// over.
void copy_name(char* to, uint32_t* to_len, const char* from, uint32_t len) {
    if (!to) return;
    std::memcpy(to, from, len);
    to[len] = '\0';
    *to_len = len;
}

// Copies into the member the fields whose bits are set in the global record. Called before the
// member's own records are parsed, so those can still replace a value.
void merge_global(FileInfo& m) {
    const FileInfo& g = global_record().info;
    uint32_t bits = g.f_xflags & GLOBAL_FIELDS;
    if (!bits) return;
    if (bits & XF_ATIME) m.f_atime = g.f_atime;
    if (bits & XF_CTIME) m.f_ctime = g.f_ctime;
    if (bits & XF_MTIME) m.f_mtime = g.f_mtime;
    // The bad-number mark travels with the number, so the member is flagged just as the global
    // record was.
    if (bits & XF_UID) m.f_uid = g.f_uid, m.f_flags |= g.f_flags & F_BAD_UID;
    if (bits & XF_GID) m.f_gid = g.f_gid, m.f_flags |= g.f_flags & F_BAD_GID;
    if (bits & XF_UNAME) {
        // The name is copied, not shared: the member's pointer then leads to member storage and
        // does not depend on the global record's string staying as it is.
        std::memcpy(g_member_values.uname, g.f_uname, g.f_umaxlen);
        g_member_values.uname[g.f_umaxlen] = '\0';
        m.f_uname = g_member_values.uname;
        m.f_umaxlen = g.f_umaxlen;
    }
    if (bits & XF_GNAME) {
        std::memcpy(g_member_values.gname, g.f_gname, g.f_gmaxlen);
        g_member_values.gname[g.f_gmaxlen] = '\0';
        m.f_gname = g_member_values.gname;
        m.f_gmaxlen = g.f_gmaxlen;
    }
    // A record whose names the caller set keeps them.
    if (m.f_flags & F_HAS_NAME) bits &= ~(XF_PATH | XF_LINKPATH);
    if (bits & XF_PATH) copy_name(m.f_name, &m.f_namelen, g.f_name, g.f_namelen);
    if (bits & XF_LINKPATH) copy_name(m.f_lname, &m.f_lnamelen, g.f_lname, g.f_lnamelen);
    // XF_SIZE goes with f_rsize and XF_REALSIZE with f_size; the two are separate fields and must
    // not be swapped.
    if (bits & XF_SIZE) m.f_rsize = g.f_rsize;
    if (bits & XF_DEVMAJOR) m.f_rdevmaj = g.f_rdevmaj;
    if (bits & XF_DEVMINOR) m.f_rdevmin = g.f_rdevmin;
    if (bits & XF_FFLAGS) m.f_fflags = g.f_fflags;
    if (bits & XF_REALSIZE) m.f_size = g.f_size;
    if (bits & XF_OFFSET) m.f_contoffset = g.f_contoffset;
    m.f_xflags |= bits;
    // Stored after the name bits were masked out, so a name set by the caller is not counted as
    // taken from the global record and drop_taken_back leaves it alone.
    g_merged_bits = bits;
}

// A global header that takes a value back (an empty value) leaves the
// field to the member's own header again.
void drop_taken_back(FileInfo& m) {
    // Bits merged earlier that the global record no longer has. If uid and uname were merged and a
    // later header empties uname, only XF_UNAME remains here. Numbers keep their old value and
    // lose just the flag; the name pointers are cleared as well.
    uint32_t gone = g_merged_bits & ~global_record().info.f_xflags;
    m.f_xflags &= ~gone;
    if (gone & XF_UNAME) m.f_uname = nullptr, m.f_umaxlen = 0;
    if (gone & XF_GNAME) m.f_gname = nullptr, m.f_gmaxlen = 0;
    g_merged_bits &= ~gone;
}

// Parses one header's records into target. The parse state is shared, so it is saved whole and put
// back afterwards; a charset or position set for this header does not reach the next one that way.
void apply_records(FileInfo& target, bool global, char* data, int64_t size, int64_t position) {
    XhdrParse& st = xhdr_parse_state();
    XhdrParse saved = st;
    st.global = global;
    st.values = global ? &g_global_values : &g_member_values;
    st.binary = global_record().binary;
    st.position = position;
    // Records after a syntax error are lost: the member may come out under
    // another name or owner, so the run has failed.
    if (!parse_xhdr(target, data, data + size)) count_found_problem(ErrorCondition::READ, target.f_name);
    // A global "hdrcharset=BINARY" holds for the rest of the archive.
    if (global && st.header_binary) global_record().binary = true;
    // The archive type found in the records is the one result that must outlive the restore, so it
    // is carried around it.
    int archtype = st.archtype;
    st = saved;
    st.archtype = archtype;
}

}  // namespace

XhdrHooks& xhdr_hooks() { return g_hooks; }

void xhdr_init() {
    xhdr_reserve(1);
    global_record();
    xhdr_parse_state().values = &g_member_values;
}

// Must run before the member's extended header is read: it drops the previous member's lists and
// pointers, then lays the global values underneath. g_merged_bits is zeroed here because
// merge_global returns early when there is nothing to merge.
void xhdr_begin_member(FileInfo& info) {
    g_merged_bits = 0;
    xattr_list_clear(info);
    info.f_acl_access = nullptr;
    info.f_acl_default = nullptr;
    info.f_os2ea = nullptr;
    merge_global(info);
}

bool read_xhdr(const TCB& tcb, FileInfo& info, const CodecContext& ctx) {
    bool global = tcb.v7.t_typeflag == 'g';
    int64_t size = static_cast<int64_t>(field_to_ullong(tcb.v7.t_size, sizeof tcb.v7.t_size));
    // A size field beyond the int64_t range turns negative in the cast; the message shows it as -1
    // and no data is skipped for it.
    if (size < 0 || size > XHDR_MAX_SIZE) {
        warn_code(-1, "Extended header of %lld bytes at %lld is too large, skipped.\n",
                  static_cast<long long>(size < 0 ? -1 : size), static_cast<long long>(ctx.block()));
        return size <= 0 || ctx.skip_data(ctx.self, size);
    }
    if (global && g_hooks.global_start) g_hooks.global_start();
    XhdrBuffer& b = xhdr_buffer();
    b.used = 0;
    // One byte more than the data, for the NUL set below; the value messages print with %s and
    // rely on termination.
    char* data = xhdr_reserve(static_cast<std::size_t>(size) + 1);
    if (!ctx.read_data(ctx.self, data, size)) return false;
    data[size] = '\0';
    // Messages name the block after the data.
    const long long at = static_cast<long long>(ctx.block());
    // With no_xheader the data has still been read, so the archive stands at the next header; only
    // the records are ignored.
    if (!settings().archive.no_xheader) apply_records(global ? global_record().info : info, global, data, size, at);
    if (!global) return true;
    if (g_hooks.global_end) g_hooks.global_end();
    FileInfo& g = global_record().info;
    if (g.f_xflags & (XF_ACL_ACCESS | XF_ACL_DEFAULT)) warn_code(-1, "WARNING: Found global ACL data at %lld.\n", at);
    if (g.f_xflags & XF_XATTR) warn_code(-1, "WARNING: Found global XATTR data at %lld.\n", at);
    // ACLs and extended attributes are not carried over to members, so after the warnings their
    // bits are cleared from the global record.
    g.f_xflags &= ~(XF_ACL_ACCESS | XF_ACL_DEFAULT | XF_XATTR);
    // This order matters: the comparison needs the bits of the previous merge, which merge_global
    // overwrites.
    drop_taken_back(info);
    merge_global(info);
    return true;
}

// Consumes the extended header and then loads the following header block into the same tcb. A
// failure of either step gives -1.
int tcb_to_xhdr(TCB& tcb, FileInfo& info, const CodecContext& ctx) {
    if (!read_xhdr(tcb, info, ctx)) return -1;
    return ctx.next_header(ctx.self, tcb) < 0 ? -1 : 0;
}

void xhdr_reset_state() {
    GlobalRecord& g = global_record();
    // The name arrays keep their old bytes, but with the flags and lengths at zero merge_global
    // does not read them.
    std::memset(&g.info, 0, sizeof g.info);
    g.info.f_name = g.name;
    g.info.f_lname = g.lname;
    g.binary = false;
    xhdr_forget_reported();
    xhdr_clear_archtype();
    xhdr_parse_state().values = &g_member_values;
}

}  // namespace trov
