#include "formats/tar/tcb_to_info.h"

#include <climits>
#include <cstring>

#include "base/messages.h"
#include "base/settings.h"
#include "formats/data_loop.h"
#include "formats/devices.h"
#include "formats/filetypes.h"
#include "formats/header_read.h"
#include "formats/header_types.h"
#include "formats/names.h"
#include "formats/numbers.h"
#include "formats/pax/xheader.h"
#include "formats/props.h"
#include "formats/tar/longnames.h"
#include "formats/tar/tcb_names.h"
#include "io/buffer.h"

namespace trov {
namespace {

struct Warned {
    bool mode_nul, name_nul, mode_bits, minor_bits;
};
Warned g_warned{};

long long blocks() { return static_cast<long long>(block_number()); }

int absolute_type() {
    int t = current_hdrtype();
    return t < 0 ? -t : t;
}

void warn_once(bool& flag, const char* text) {
    if (flag || settings().nowarn) return;
    flag = true;
    warn_code(-1, "%s", text);
}

bool is_base256(const char* field) { return (field[0] & 0x80) != 0; }

// A 12-byte size field as a file size; false when it does not fit.
bool size_field(const char* field, std::size_t avail, int64_t* out, uint64_t* raw) {
    uint64_t v = field_to_ullong(field, avail);
    *raw = v;
    if (is_base256(field)) {
        // Bits above the low 64 are lost by the reader: such a size is not ours.
        if ((field[0] & 0x7F) || field[1] || field[2] || field[3]) return false;
    }
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = static_cast<int64_t>(v);
    return true;
}

// uid and gid fields: octal, or base-256 as other archivers write large ids.
uint32_t id_field(const char* field, std::size_t avail, const char* name, uint32_t nobody, FileInfo& info,
                  uint32_t bad_flag) {
    if (!is_base256(field)) return octal_to_ulong(field, avail);
    uint64_t v = base256_to_ullong(field, 7);
    if (static_cast<unsigned char>(field[0]) != 0xFF && v <= UINT32_MAX) return static_cast<uint32_t>(v);
    report_local_range(name, v, blocks());
    info.f_flags |= bad_flag;
    return nobody;
}

void take_size(const TCB& tcb, FileInfo& info) {
    if (info.f_xflags & XF_SIZE) return;
    int64_t size = 0;
    uint64_t raw = 0;
    if (size_field(tcb.v7.t_size, tcb_avail(tcb, tcb.v7.t_size), &size, &raw)) {
        info.f_rsize = size;
        if (!(info.f_xflags & XF_REALSIZE)) info.f_size = size;
        return;
    }
    report_local_range("size", raw, blocks());
    info.f_rsize = 0;
    if (!(info.f_xflags & XF_REALSIZE)) info.f_size = 0;
    // Beyond what any file here can hold: skipping it runs to the end.
    info.f_xsize = INT64_MAX;
    info.f_flags |= F_BAD_SIZE | F_BAD_META;
}

// Extended headers and long-name records apply to the member after them;
// other meta headers are passed over.
int read_meta_header(TCB& tcb, FileInfo& info) {
    char tf = tcb.v7.t_typeflag;
    if (tf == 'x' || tf == 'g' || tf == 'X') return tcb_to_xhdr(tcb, info);
    if ((tf == 'K' || tf == 'L') && !(info.f_flags & F_HAS_NAME) && (props().pr_nflags & PR_LONG_NAMES))
        return read_longname(tcb, info);
    FileInfo skip = info;
    skip.f_xflags = 0;
    take_size(tcb, skip);
    void_file(skip);
    return get_tcb(tcb) < 0 ? -1 : 0;
}

// A real type named by the extended header wins over the typeflag's.
void apply_xhdr_types(FileInfo& info, uint32_t xftype, uint32_t rxftype) {
    if (rxftype != XT_BAD) {
        info.f_rxftype = rxftype;
        info.f_filetype = xftype_to_filetype(rxftype);
        info.f_type = xftype_to_modetype(rxftype);
        if (info.f_xftype != XT_LINK && info.f_xftype != XT_META) info.f_xftype = rxftype;
    }
    if (xftype != XT_BAD) info.f_xftype = xftype;
}

void take_mode(TCB& tcb, FileInfo& info) {
    char* mode = tcb.v7.t_mode;
    if (mode[0] == '\0') {
        if (tcb.v7.t_name[99] != '\0')
            warn_once(g_warned.name_nul,
                      "WARNING: Archive violates POSIX 1003.1 (100 char filename is null terminated).\n");
        else
            warn_once(g_warned.mode_nul, "WARNING: Archive violates POSIX 1003.1 (mode field starts with null byte).\n");
        mode[0] = ' ';
    }
    uint64_t m = is_base256(mode) ? base256_to_ullong(mode, 7) : octal_to_ulong(mode, tcb_avail(tcb, mode));
    if (m > 0xFFF && !settings().modebits && absolute_type() == H_USTAR)
        warn_once(g_warned.mode_bits, "WARNING: Archive violates POSIX 1003.1 (too many bits in mode field).\n");
    info.f_mode = static_cast<int>(m & 0xFFF);
}

void take_common(const TCB& tcb, FileInfo& info) {
    if (!(info.f_xflags & XF_UID))
        info.f_uid = id_field(tcb.v7.t_uid, tcb_avail(tcb, tcb.v7.t_uid), "uid", nobody_uid(), info, F_BAD_UID);
    if (!(info.f_xflags & XF_GID))
        info.f_gid = id_field(tcb.v7.t_gid, tcb_avail(tcb, tcb.v7.t_gid), "gid", nobody_gid(), info, F_BAD_GID);
    take_size(tcb, info);
    if (!(info.f_xflags & XF_MTIME)) {
        info.f_mtime.sec = tcb_time(tcb.v7.t_mtime, tcb_avail(tcb, tcb.v7.t_mtime), "mtime");
        info.f_mtime.nsec = 0;
    }
}

void same_times(FileInfo& info) {
    if (!(info.f_xflags & XF_ATIME)) info.f_atime = info.f_mtime;
    if (!(info.f_xflags & XF_CTIME)) info.f_ctime = info.f_mtime;
}

void read_times(const TCB& tcb, const char* atime, const char* ctime, FileInfo& info, bool nul_is_mtime) {
    if (!(info.f_xflags & XF_ATIME)) {
        info.f_atime = {tcb_time(atime, tcb_avail(tcb, atime), "atime"), 0};
        if (nul_is_mtime && atime[0] == '\0' && info.f_atime.sec == 0) info.f_atime = info.f_mtime;
    }
    if (!(info.f_xflags & XF_CTIME)) {
        info.f_ctime = {tcb_time(ctime, tcb_avail(tcb, ctime), "ctime"), 0};
        if (nul_is_mtime && ctime[0] == '\0' && info.f_ctime.sec == 0) info.f_ctime = info.f_mtime;
    }
}

void type_from_code(FileInfo& info, uint32_t code) {
    info.f_xftype = code;
    info.f_filetype = xftype_to_filetype(code);
    info.f_type = xftype_to_modetype(code);
}

// A user or group name from the header; a name known here gives the id.
void take_owner_names(const char* uname, uint32_t ulen, const char* gname, uint32_t glen, FileInfo& info) {
    if (!(info.f_xflags & XF_UNAME) && uname[0] != '\0') {
        info.f_uname = uname;
        info.f_umaxlen = ulen;
    }
    if (!(info.f_xflags & XF_GNAME) && gname[0] != '\0') {
        info.f_gname = gname;
        info.f_gmaxlen = glen;
    }
    if (settings().numeric) return;
    uint32_t id;
    if (info.f_uname && name_to_uid(info.f_uname, info.f_umaxlen, &id)) {
        info.f_uid = id;
        info.f_flags &= ~F_BAD_UID;
    }
    if (info.f_gname && name_to_gid(info.f_gname, info.f_gmaxlen, &id)) {
        info.f_gid = id;
        info.f_flags &= ~F_BAD_GID;
    }
}

void read_old_tar(const TCB& tcb, FileInfo& info) {
    std::size_t len = strnlen(tcb.v7.t_name, sizeof tcb.v7.t_name);
    char tf = info.f_typeflag;
    if (len > 0 && tcb.v7.t_name[len - 1] == '/') {
        info.f_typeflag = tf = '5';
        info.f_rsize = 0;
    }
    info.f_xftype = typeflag_to_xftype(tf);
    info.f_filetype = tf == '2' ? F_SLINK : tf == '5' ? F_DIR : F_FILE;
    info.f_type = xftype_to_modetype(info.f_xftype);
    info.f_rdev = info.f_rdevmaj = info.f_rdevmin = 0;
    info.f_atime = info.f_mtime;
    info.f_ctime = info.f_mtime;
}

// Device numbers of the ustar family: base-256 or octal, each within its field.
uint32_t dev_field(const char* field, const char* name, FileInfo& info, bool check) {
    uint64_t v = is_base256(field) ? base256_to_ullong(field, 7) : octal_to_ulong(field, 8);
    if (v > UINT32_MAX && check) {
        report_local_range(name, v, blocks());
        info.f_flags |= F_BAD_META;
    }
    return static_cast<uint32_t>(v);
}

void read_ustar_devices(const TCB& tcb, FileInfo& info) {
    bool device = info.f_xftype == XT_CHR || info.f_xftype == XT_BLK;
    if (!(info.f_xflags & XF_DEVMAJOR)) info.f_rdevmaj = dev_field(tcb.ustar.t_devmajor, "rdevmajor", info, device);
    if (!(info.f_xflags & XF_DEVMINOR)) info.f_rdevmin = dev_field(tcb.ustar.t_devminor, "rdevminor", info, device);
    info.f_rdev = make_rdev(info.f_rdevmaj, info.f_rdevmin);
    if (!device) return;
    if (rdev_major(info.f_rdev) != info.f_rdevmaj) {
        report_local_range("rdevmajor", info.f_rdevmaj, blocks());
        info.f_flags |= F_BAD_META;
    } else if (rdev_minor(info.f_rdev) != info.f_rdevmin) {
        report_local_range("rdevminor", info.f_rdevmin, blocks());
        info.f_flags |= F_BAD_META;
    }
}

void read_ustar(const TCB& tcb, FileInfo& info) {
    type_from_code(info, typeflag_to_xftype(info.f_typeflag));
    take_owner_names(tcb.ustar.t_uname, 32, tcb.ustar.t_gname, 32, info);
    read_ustar_devices(tcb, info);
    same_times(info);
}

bool sparse_or_continued(char tf) { return tf == 'S' || tf == 'M'; }

void read_sizes(const char* realsize, const char* offset, const TCB& tcb, FileInfo& info) {
    char tf = info.f_typeflag;
    int64_t v = 0;
    uint64_t raw = 0;
    if (!(info.f_xflags & XF_REALSIZE)) {
        if (size_field(realsize, tcb_avail(tcb, realsize), &v, &raw)) {
            info.f_size = v;
        } else {
            report_local_range("realsize", raw, blocks());
            info.f_size = 0;
        }
    }
    if (tf != 'M' || (info.f_xflags & XF_OFFSET)) return;
    if (size_field(offset, tcb_avail(tcb, offset), &v, &raw)) {
        info.f_contoffset = v;
    } else {
        report_local_range("offset", raw, blocks());
        info.f_contoffset = 0;
    }
}

void read_xtrov(const TCB& tcb, FileInfo& info) {
    read_ustar(tcb, info);
    read_times(tcb, tcb.xtrov.t_atime, tcb.xtrov.t_ctime, info, false);
    if (sparse_or_continued(info.f_typeflag))
        read_sizes(tcb.xtrov_sp.t_realsize, tcb.xtrov_sp.t_offset, tcb, info);
}

void read_gnutar(const TCB& tcb, FileInfo& info) {
    read_ustar(tcb, info);
    read_times(tcb, tcb.gnu.t_atime, tcb.gnu.t_ctime, info, true);
    if (info.f_typeflag == 'S') read_sizes(tcb.gnu.t_realsize, tcb.gnu.t_offset, tcb, info);
    if (info.f_typeflag == 'M') {
        int64_t v = 0;
        uint64_t raw = 0;
        if (!(info.f_xflags & XF_OFFSET) && size_field(tcb.gnu.t_offset, tcb_avail(tcb, tcb.gnu.t_offset), &v, &raw))
            info.f_contoffset = v;
    }
}

void read_trov_devices(const TCB& tcb, FileInfo& info) {
    info.f_rdev = octal_to_ulong(tcb.trov.t_rdev, tcb_avail(tcb, tcb.trov.t_rdev));
    if ((info.f_xflags & XF_DEVMAJOR) && (info.f_xflags & XF_DEVMINOR)) return;
    char bits = tcb.trov.t_devminorbits;
    if (bits == '@') {
        if (!g_warned.minor_bits && !settings().nowarn) {
            warn_code(-1, "WARNING: Minor device numbers are non contiguous.\n");
            warn_code(-1, "WARNING: Devices may not be extracted correctly.\n");
        }
        g_warned.minor_bits = true;
        info.f_rdevmaj = rdev_major(info.f_rdev);
        info.f_rdevmin = rdev_minor(info.f_rdev);
        return;
    }
    int n = bits < '@' ? 8 : bits - '@';
    if (n > 31) n = 31;
    info.f_rdevmin = info.f_rdev & ((uint32_t{1} << n) - 1);
    info.f_rdevmaj = info.f_rdev >> n;
    info.f_rdev = make_rdev(info.f_rdevmaj, info.f_rdevmin);
}

void read_trov(const TCB& tcb, FileInfo& info) {
    set_archive_version(tcb.trov.t_vers);
    if (tcb.trov.t_vers <= '0') {
        read_old_tar(tcb, info);
        return;
    }
    info.f_filetype = octal_to_ulong(tcb.trov.t_filetype, tcb_avail(tcb, tcb.trov.t_filetype));
    info.f_type = static_cast<int>(octal_to_ulong(tcb.trov.t_type, tcb_avail(tcb, tcb.trov.t_type)));
    info.f_xftype = info.f_typeflag <= '0' ? mode_to_xftype(info.f_type) : typeflag_to_xftype(info.f_typeflag);
    read_trov_devices(tcb, info);
    read_times(tcb, tcb.trov.t_atime, tcb.trov.t_ctime, info, false);
    take_owner_names(tcb.trov.t_uname, 16, tcb.trov.t_gname, 15, info);
    if (sparse_or_continued(info.f_typeflag)) read_sizes(tcb.trov_sp.t_realsize, tcb.trov_sp.t_offset, tcb, info);
}

void read_format_part(const TCB& tcb, FileInfo& info) {
    switch (absolute_type()) {
    case H_TROV: read_trov(tcb, info); break;
    case H_GNUTAR: read_gnutar(tcb, info); break;
    case H_USTAR: case H_PAX: case H_SUNTAR: read_ustar(tcb, info); break;
    case H_XTROV: case H_XUSTAR: case H_EXUSTAR: read_xtrov(tcb, info); break;
    default: read_old_tar(tcb, info); break;
    }
}

bool without_data(char tf) {
    return tf == '1' || tf == '3' || tf == '4' || tf == '5' || tf == '6' || tf == 'I';
}

void build_names(TCB& tcb, FileInfo& info) {
    char* b = tcb.t_block;
    char saved[3] = {b[100], b[257], b[500]};
    b[100] = b[257] = b[500] = '\0';
    tcb_to_longname(tcb, info);
    b[100] = saved[0];
    b[257] = saved[1];
    b[500] = saved[2];
}

}  // namespace

int64_t tcb_time(const char* field, std::size_t avail, const char* name) {
    if (!is_base256(field)) return static_cast<int64_t>(field_to_ullong(field, avail));
    int64_t v = 0;
    if (base256_to_llong(field, 11, &v)) return v;
    report_local_range(name, base256_to_ullong(field, 11), blocks());
    return settings().dump_date.sec;
}

int tcb_to_info(TCB& tcb, FileInfo& info) {
    reset_info(info);
    xhdr_begin_member(info);
    info.f_tcb = &tcb;
    while (props().pr_typeflagtab[static_cast<unsigned char>(tcb.v7.t_typeflag)] & TF_META)
        if (int r = read_meta_header(tcb, info); r != 0) return r;
    uint32_t xhdr_xftype = info.f_xftype, xhdr_rxftype = info.f_rxftype;

    unsigned char tf = static_cast<unsigned char>(tcb.v7.t_typeflag);
    if (!(props().pr_typeflagtab[tf] & TF_VALID))
        warn_code(-1, "WARNING: Archive contains unknown typeflag '%c' (0x%02X) at %lld.\n", tf, tf, blocks());
    take_mode(tcb, info);
    take_common(tcb, info);
    if (without_data(static_cast<char>(tf))) info.f_rsize = 0;
    info.f_typeflag = static_cast<char>(tf);
    read_format_part(tcb, info);
    info.f_rxftype = info.f_xftype;
    apply_xhdr_types(info, xhdr_xftype, xhdr_rxftype);
    build_names(tcb, info);
    if (info.f_flags & F_BAD_UID) info.f_mode &= ~0x800;
    if (info.f_flags & F_BAD_GID) info.f_mode &= ~0x400;
    return 0;
}

void reset_conversion_warnings() { g_warned = Warned{}; }

}  // namespace trov
