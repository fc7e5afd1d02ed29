/*
 * Turns a tar header block into a file record. tcb_to_info resets the record, hands cpio formats
 * to their own reader, and otherwise reads past meta headers until the block holds the member's
 * own header. The common fields are taken next, then the format's decoder runs, then types from an
 * extended header, the names and the slash test are applied, each step building on the one before.
 * Bits in f_xflags mark values an extended header supplied, which the common fields do not
 * replace. The block itself is written to on the way.
 */
#include "formats/tar/tcb_to_info.h"

#include <climits>
#include <cstring>

#include "base/messages.h"
#include "base/settings.h"
#include "formats/filetypes.h"
#include "formats/header_state.h"
#include "formats/header_types.h"
#include "formats/names.h"
#include "formats/numbers.h"
#include "formats/pax/xheader.h"
#include "formats/sparse_map.h"
#include "formats/props.h"
#include "formats/registry.h"
#include "formats/tar/longnames.h"
#include "formats/tar/tar_codec.h"
#include "formats/tar/tcb_names.h"

namespace trov {
namespace {

struct Warned {
    bool mode_nul, name_nul, mode_bits, minor_bits;
};
Warned g_warned{};

int absolute_type() {
    int t = current_hdrtype();
    return t < 0 ? -t : t;
}

// With nowarn set the flag stays clear, so the warning can still appear if the setting changes
// later.
void warn_once(bool& flag, const char* text) {
    if (flag || settings().diagnostics.nowarn) return;
    flag = true;
    warn_code(-1, "%s", text);
}

// uid and gid fields: octal, or base-256 as other archivers write large ids.
// The "nobody" id is asked for only when the field needs it: the lookup can
// cost more than reading a small archive.
uint32_t id_field(const char* field, std::size_t avail, const char* name, uint32_t (*nobody)(), FileInfo& info,
                  uint32_t bad_flag, int64_t block) {
    if (!is_base256(field)) return octal_to_ulong(field, avail);
    uint64_t v = base256_to_ullong(field, 7);
    // A first byte of 0xFF marks a negative base-256 number, which no id can hold. 4294967295 is
    // the largest value taken as it is; 4294967296 is reported and replaced by the nobody id.
    if (static_cast<unsigned char>(field[0]) != 0xFF && v <= UINT32_MAX) return static_cast<uint32_t>(v);
    report_local_range(name, v, block);
    info.f_flags |= bad_flag;
    return nobody();
}

// f_rsize counts the bytes stored in the archive, f_size the size of the file. An extended header
// may have set either, and XF_REALSIZE protects f_size alone, even when the size field is bad.
void take_size(const TCB& tcb, FileInfo& info, int64_t block) {
    if (info.f_xflags & XF_SIZE) return;
    int64_t size = 0;
    uint64_t raw = 0;
    if (size_field(tcb.v7.t_size, sizeof tcb.v7.t_size, &size, &raw)) {
        info.f_rsize = size;
        if (!(info.f_xflags & XF_REALSIZE)) info.f_size = size;
        return;
    }
    report_local_range("size", raw, block);
    info.f_rsize = 0;
    if (!(info.f_xflags & XF_REALSIZE)) info.f_size = 0;
    // Beyond what any file here can hold: skipping it runs to the end.
    info.f_xsize = INT64_MAX;
    info.f_flags |= F_BAD_SIZE | F_BAD_META;
}

// Extended headers and long-name records apply to the member after them;
// other meta headers are passed over.
int read_meta_header(TCB& tcb, FileInfo& info, const CodecContext& ctx) {
    char tf = tcb.v7.t_typeflag;
    if (tf == 'x' || tf == 'g' || tf == 'X') return tcb_to_xhdr(tcb, info, ctx);
    if ((tf == 'K' || tf == 'L') && !(info.f_flags & F_HAS_NAME) && (props().pr_nflags & PR_LONG_NAMES))
        return read_longname(tcb, info, ctx);
    // The record already holds what earlier meta headers said about the coming member, so this
    // header's size goes into a copy. Clearing f_xflags there makes take_size read the size field
    // even when an extended header has set XF_SIZE.
    FileInfo skip = info;
    skip.f_xflags = 0;
    take_size(tcb, skip, ctx.block());
    ctx.skip_member(ctx.self, skip);
    return ctx.next_header(ctx.self, tcb) < 0 ? -1 : 0;
}

// A real type named by the extended header wins over the typeflag's.
void apply_xhdr_types(FileInfo& info, uint32_t xftype, uint32_t rxftype) {
    if (rxftype != XT_BAD) {
        info.f_rxftype = rxftype;
        info.f_filetype = xftype_to_filetype(rxftype);
        info.f_type = xftype_to_modetype(rxftype);
        // A hard link stays a link here, while f_rxftype and f_filetype tell what kind of file it
        // refers to.
        if (info.f_xftype != XT_LINK && info.f_xftype != XT_META) info.f_xftype = rxftype;
    }
    if (xftype != XT_BAD) info.f_xftype = xftype;
}

void take_mode(TCB& tcb, FileInfo& info) {
    char* mode = tcb.v7.t_mode;
    if (mode[0] == '\0') {
        // A name that fills all 100 bytes leaves no room for its NUL, which then lands in the
        // first mode byte; this picks the message that fits. The NUL is replaced by a blank in the
        // block either way.
        if (tcb.v7.t_name[99] != '\0')
            warn_once(g_warned.name_nul,
                      "WARNING: Archive violates POSIX 1003.1 (100 char filename is null terminated).\n");
        else
            warn_once(g_warned.mode_nul, "WARNING: Archive violates POSIX 1003.1 (mode field starts with null byte).\n");
        mode[0] = ' ';
    }
    uint64_t m = is_base256(mode) ? base256_to_ullong(mode, 7) : octal_to_ulong(mode, sizeof tcb.v7.t_mode);
    if (m > 0xFFF && !settings().metadata.modebits && absolute_type() == H_USTAR)
        warn_once(g_warned.mode_bits, "WARNING: Archive violates POSIX 1003.1 (too many bits in mode field).\n");
    // Keeps the permission, set-uid, set-gid and sticky bits. Octal 100644, which carries a file
    // type as well, becomes 0644.
    info.f_mode = static_cast<int>(m & 0xFFF);
}

void take_common(const TCB& tcb, FileInfo& info, int64_t block) {
    if (!(info.f_xflags & XF_UID))
        info.f_uid = id_field(tcb.v7.t_uid, sizeof tcb.v7.t_uid, "uid", nobody_uid, info, F_BAD_UID, block);
    if (!(info.f_xflags & XF_GID))
        info.f_gid = id_field(tcb.v7.t_gid, sizeof tcb.v7.t_gid, "gid", nobody_gid, info, F_BAD_GID, block);
    take_size(tcb, info, block);
    if (!(info.f_xflags & XF_MTIME)) {
        info.f_mtime.sec = tcb_time(tcb.v7.t_mtime, sizeof tcb.v7.t_mtime, "mtime", block);
        info.f_mtime.nsec = 0;
    }
}

// Types without a decoder of their own are read as old tar.
void decode_variant(const TCB& tcb, FileInfo& info, int64_t block) {
    const FormatRow* row = find_format(current_hdrtype());
    HeaderDecoder decode = row && row->decode ? row->decode : decode_old_tar;
    decode(tcb, info, block);
}

bool without_data(char tf) {
    return tf == '1' || tf == '3' || tf == '4' || tf == '5' || tf == '6' || tf == 'I';
}

// Bytes 100, 257 and 500 follow the name, link name and prefix, and each belongs to the next
// field. They are NUL only while the names are copied, then put back so that the block reads as
// before.
void build_names(TCB& tcb, FileInfo& info) {
    char* b = tcb.t_block;
    char saved[3] = {b[100], b[257], b[500]};
    b[100] = b[257] = b[500] = '\0';
    tcb_to_longname(tcb, info);
    b[100] = saved[0];
    b[257] = saved[1];
    b[500] = saved[2];
}

// Old writers typed directories as plain files without data; only the
// slash tells. The whole name counts, wherever it came from. A member with
// data stays a file, to be refused where no file can go.
void slash_directory(FileInfo& info) {
    char tf = info.f_typeflag;
    if ((tf != '0' && tf != '\0' && tf != '7') || (info.f_xftype != XT_FILE && info.f_xftype != XT_CONT)) return;
    if (info.f_rsize != 0) return;
    // A '0' member named "src/" with no data becomes a '5' member here. This needs the finished
    // f_name and f_rsize, so it runs after build_names.
    std::size_t len = std::strlen(info.f_name);
    if (len == 0 || info.f_name[len - 1] != '/') return;
    info.f_typeflag = '5';
    info.f_xftype = info.f_rxftype = XT_DIR;
    info.f_filetype = xftype_to_filetype(XT_DIR);
    info.f_type = xftype_to_modetype(XT_DIR);
}

}  // namespace

bool& minor_bits_warned() { return g_warned.minor_bits; }

int tcb_to_info(TCB& tcb, FileInfo& info, const CodecContext& ctx) {
    reset_info(info);
    reset_pax_sparse();
    info.f_tcb = &tcb;
    if (props().pr_flags & PR_CPIO) {
        const FormatRow* row = find_format(current_hdrtype());
        return row && row->read_member ? row->read_member(tcb, info, ctx) : -1;
    }
    xhdr_begin_member(info);
    while (props().pr_typeflagtab[static_cast<unsigned char>(tcb.v7.t_typeflag)] & TF_META)
        if (int r = read_meta_header(tcb, info, ctx); r != 0) return r;
    // Saved now because decode_variant works on the same record and the line after it overwrites
    // f_rxftype.
    uint32_t xhdr_xftype = info.f_xftype, xhdr_rxftype = info.f_rxftype;

    const int64_t block = ctx.block();
    unsigned char tf = static_cast<unsigned char>(tcb.v7.t_typeflag);
    // An unknown typeflag only draws a warning; the member is still decoded.
    if (!(props().pr_typeflagtab[tf] & TF_VALID))
        warn_code(-1, "WARNING: Archive contains unknown typeflag '%c' (0x%02X) at %lld.\n", tf, tf,
                  static_cast<long long>(block));
    take_mode(tcb, info);
    take_common(tcb, info, block);
    // Only the stored size is cleared, so f_size keeps what the header or extended header gave.
    if (without_data(static_cast<char>(tf))) info.f_rsize = 0;
    info.f_typeflag = static_cast<char>(tf);
    decode_variant(tcb, info, block);
    info.f_rxftype = info.f_xftype;
    apply_xhdr_types(info, xhdr_xftype, xhdr_rxftype);
    build_names(tcb, info);
    slash_directory(info);
    apply_pax_sparse(info);
    // The owner was replaced by the nobody id, so the set-uid bit goes, and below it set-gid for
    // the group; kept, they would make the file run under the substitute id.
    if (info.f_flags & F_BAD_UID) info.f_mode &= ~0x800;
    if (info.f_flags & F_BAD_GID) info.f_mode &= ~0x400;
    return 0;
}

void reset_conversion_warnings() { g_warned = Warned{}; }

}  // namespace trov
