// The variant parts of tar headers: what each member of the family keeps
// beyond the v7 fields.
#include <climits>
#include <cstring>

#include "base/messages.h"
#include "base/settings.h"
#include "formats/devices.h"
#include "formats/filetypes.h"
#include "formats/header_state.h"
#include "formats/names.h"
#include "formats/numbers.h"
#include "formats/tar/tar_codec.h"

namespace trov {
namespace {

// Times, sizes and offsets take 12 bytes in every layout.
constexpr std::size_t WIDE_FIELD = 12;

// For layouts without atime and ctime fields. Times already given by an extended header stay.
void same_times(FileInfo& info) {
    if (!(info.f_xflags & XF_ATIME)) info.f_atime = info.f_mtime;
    if (!(info.f_xflags & XF_CTIME)) info.f_ctime = info.f_mtime;
}

void read_times(const char* atime, const char* ctime, FileInfo& info, bool nul_is_mtime,
                int64_t block) {
    if (!(info.f_xflags & XF_ATIME)) {
        info.f_atime = {tcb_time(atime, WIDE_FIELD, "atime", block), 0};
        // With nul_is_mtime, a field starting with NUL and reading as zero means "not recorded":
        // mtime stands in and the flag notes it. A field of octal '0' digits starts with a
        // character other than NUL, so it stays a real time of 0.
        if (nul_is_mtime && atime[0] == '\0' && info.f_atime.sec == 0) {
            info.f_atime = info.f_mtime;
            info.f_flags |= F_NO_ATIME;
        }
    }
    if (!(info.f_xflags & XF_CTIME)) {
        info.f_ctime = {tcb_time(ctime, WIDE_FIELD, "ctime", block), 0};
        if (nul_is_mtime && ctime[0] == '\0' && info.f_ctime.sec == 0) {
            info.f_ctime = info.f_mtime;
            info.f_flags |= F_NO_CTIME;
        }
    }
}

void type_from_code(FileInfo& info, uint32_t code) {
    info.f_xftype = code;
    info.f_filetype = xftype_to_filetype(code);
    info.f_type = xftype_to_modetype(code);
}

// A user or group name from the header; a name known here gives the id.
void take_owner_names(const char* uname, uint32_t ulen, const char* gname, uint32_t glen, FileInfo& info) {
    // The pointers lead into the header block itself, so they hold only while that block is
    // unchanged. A name may fill its field without a NUL, which is why the field length is kept
    // beside it.
    if (!(info.f_xflags & XF_UNAME) && uname[0] != '\0') {
        info.f_uname = uname;
        info.f_umaxlen = ulen;
    }
    if (!(info.f_xflags & XF_GNAME) && gname[0] != '\0') {
        info.f_gname = gname;
        info.f_gmaxlen = glen;
    }
    // Numeric mode keeps the ids of the header; the names are still recorded above.
    if (settings().metadata.numeric) return;
    uint32_t id;
    // The name may also come from an extended header. A successful lookup replaces the number, so
    // a number marked bad no longer matters.
    if (info.f_uname && name_to_uid(info.f_uname, info.f_umaxlen, &id)) {
        info.f_uid = id;
        info.f_flags &= ~F_BAD_UID;
    }
    if (info.f_gname && name_to_gid(info.f_gname, info.f_gmaxlen, &id)) {
        info.f_gid = id;
        info.f_flags &= ~F_BAD_GID;
    }
}

// Device numbers of the ustar family: base-256 or octal, each within its field.
uint32_t dev_field(const char* field, const char* name, FileInfo& info, bool check, int64_t block) {
    // The base-256 form has 7 value bytes after its marker byte; the octal form may use all 8
    // bytes.
    uint64_t v = is_base256(field) ? base256_to_ullong(field, 7) : octal_to_ulong(field, 8);
    // Only device members are checked; for others an excessive value is cut to 32 bits without a
    // message.
    if (v > UINT32_MAX && check) {
        report_local_range(name, v, block);
        info.f_flags |= F_BAD_META;
    }
    return static_cast<uint32_t>(v);
}

// Needs f_xftype already set, since that decides whether range problems are reported.
void read_ustar_devices(const TCB& tcb, FileInfo& info, int64_t block) {
    bool device = info.f_xftype == XT_CHR || info.f_xftype == XT_BLK;
    if (!(info.f_xflags & XF_DEVMAJOR))
        info.f_rdevmaj = dev_field(tcb.ustar.t_devmajor, "rdevmajor", info, device, block);
    if (!(info.f_xflags & XF_DEVMINOR))
        info.f_rdevmin = dev_field(tcb.ustar.t_devminor, "rdevminor", info, device, block);
    info.f_rdev = make_rdev(info.f_rdevmaj, info.f_rdevmin);
    if (!device) return;
    // make_rdev may not have room for every bit. Taking the packed number apart again and
    // comparing shows whether the major or minor was changed.
    if (rdev_major(info.f_rdev) != info.f_rdevmaj) {
        report_local_range("rdevmajor", info.f_rdevmaj, block);
        info.f_flags |= F_BAD_META;
    } else if (rdev_minor(info.f_rdev) != info.f_rdevmin) {
        report_local_range("rdevminor", info.f_rdevmin, block);
        info.f_flags |= F_BAD_META;
    }
}

bool sparse_or_continued(char tf) { return tf == 'S' || tf == 'M'; }

void read_sizes(const char* realsize, const char* offset, FileInfo& info, int64_t block) {
    char tf = info.f_typeflag;
    int64_t v = 0;
    uint64_t raw = 0;
    if (!(info.f_xflags & XF_REALSIZE)) {
        if (size_field(realsize, WIDE_FIELD, &v, &raw)) {
            info.f_size = v;
        } else {
            report_local_range("realsize", raw, block);
            info.f_size = 0;
        }
    }
    // The offset belongs to continuation members only, and one from an extended header is kept.
    if (tf != 'M' || (info.f_xflags & XF_OFFSET)) return;
    if (size_field(offset, WIDE_FIELD, &v, &raw)) {
        info.f_contoffset = v;
    } else {
        report_local_range("offset", raw, block);
        info.f_contoffset = 0;
    }
}

// t_devminorbits tells how t_rdev is divided: '@' means the split of rdev_major and rdev_minor, a
// later character gives the number of minor bits as its distance from '@', and an earlier one
// means 8. For 'H' that is 8 bits, so 0x0803 becomes major 8, minor 3.
void read_trov_devices(const TCB& tcb, FileInfo& info) {
    info.f_rdev = octal_to_ulong(tcb.trov.t_rdev, sizeof tcb.trov.t_rdev);
    if ((info.f_xflags & XF_DEVMAJOR) && (info.f_xflags & XF_DEVMINOR)) return;
    char bits = tcb.trov.t_devminorbits;
    if (bits == '@') {
        if (!minor_bits_warned() && !settings().diagnostics.nowarn) {
            warn_code(-1, "WARNING: Minor device numbers are non contiguous.\n");
            warn_code(-1, "WARNING: Devices may not be extracted correctly.\n");
        }
        // Set even when nowarn suppressed the text, so the flag records the first such header.
        minor_bits_warned() = true;
        info.f_rdevmaj = rdev_major(info.f_rdev);
        info.f_rdevmin = rdev_minor(info.f_rdev);
        return;
    }
    int n = bits < '@' ? 8 : bits - '@';
    // A shift by 32 or more is undefined for a 32-bit value.
    if (n > 31) n = 31;
    info.f_rdevmin = info.f_rdev & ((uint32_t{1} << n) - 1);
    info.f_rdevmaj = info.f_rdev >> n;
    // Repacks the pair in the layout make_rdev uses, which may differ from the archive's.
    info.f_rdev = make_rdev(info.f_rdevmaj, info.f_rdevmin);
}

}  // namespace

// Octal digits, blanks and NUL are ASCII and leave the top bit clear, so the first byte alone
// tells the two forms apart.
bool is_base256(const char* field) { return (field[0] & 0x80) != 0; }

// raw is set before any check so that the caller can report a refused value. In base-256, bytes 4
// to 11 are the low 64 bits: 8 GiB is 0x80, six zero bytes, 0x02 and four zero bytes, and passes.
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

// The 11 is the number of bytes after the first in a 12-byte field. A base-256 time that does not
// fit 64 bits is reported and replaced by the dump date from the settings.
int64_t tcb_time(const char* field, std::size_t avail, const char* name, int64_t block) {
    if (!is_base256(field)) return static_cast<int64_t>(field_to_ullong(field, avail));
    int64_t v = 0;
    if (base256_to_llong(field, 11, &v)) return v;
    report_local_range(name, base256_to_ullong(field, 11), block);
    return settings().derived.dump_date.sec;
}

void decode_old_tar(const TCB& tcb, FileInfo& info, int64_t) {
    std::size_t len = strnlen(tcb.v7.t_name, sizeof tcb.v7.t_name);
    char tf = info.f_typeflag;
    // This layout can mark a directory by a trailing '/' alone. The type flag is changed in info,
    // not in the block, and f_rsize becomes 0 because a directory has no data to read.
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

void decode_ustar(const TCB& tcb, FileInfo& info, int64_t block) {
    // The type comes first because read_ustar_devices depends on it.
    type_from_code(info, typeflag_to_xftype(info.f_typeflag));
    take_owner_names(tcb.ustar.t_uname, 32, tcb.ustar.t_gname, 32, info);
    read_ustar_devices(tcb, info, block);
    same_times(info);
}

void decode_xtrov(const TCB& tcb, FileInfo& info, int64_t block) {
    decode_ustar(tcb, info, block);
    // decode_ustar has set both times to mtime; the real fields now replace them. The plain and
    // the sparse layout both keep them at byte 476, so one view serves both.
    read_times(tcb.xtrov.t_atime, tcb.xtrov.t_ctime, info, false, block);
    if (sparse_or_continued(info.f_typeflag))
        read_sizes(tcb.xtrov_sp.t_realsize, tcb.xtrov_sp.t_offset, info, block);
}

void decode_gnutar(const TCB& tcb, FileInfo& info, int64_t block) {
    decode_ustar(tcb, info, block);
    read_times(tcb.gnu.t_atime, tcb.gnu.t_ctime, info, true, block);
    if (info.f_typeflag == 'S') read_sizes(tcb.gnu.t_realsize, tcb.gnu.t_offset, info, block);
    // read_sizes would also take a real size, so continuation members read just the offset here.
    // One that does not fit leaves f_contoffset as it was.
    if (info.f_typeflag == 'M') {
        int64_t v = 0;
        uint64_t raw = 0;
        if (!(info.f_xflags & XF_OFFSET) && size_field(tcb.gnu.t_offset, sizeof tcb.gnu.t_offset, &v, &raw))
            info.f_contoffset = v;
    }
}

void decode_trov(const TCB& tcb, FileInfo& info, int64_t block) {
    set_archive_version(tcb.trov.t_vers);
    // t_vers lies just after the common fields, at byte 257. A value up to '0', including NUL,
    // means the later trov fields are not used and the header is read as old tar.
    if (tcb.trov.t_vers <= '0') {
        decode_old_tar(tcb, info, block);
        return;
    }
    info.f_filetype = octal_to_ulong(tcb.trov.t_filetype, sizeof tcb.trov.t_filetype);
    info.f_type = static_cast<int>(octal_to_ulong(tcb.trov.t_type, sizeof tcb.trov.t_type));
    // A type flag up to '0' says no more than "ordinary member", so the stored mode decides the
    // type; later flags decide it themselves.
    info.f_xftype = info.f_typeflag <= '0' ? mode_to_xftype(info.f_type) : typeflag_to_xftype(info.f_typeflag);
    read_trov_devices(tcb, info);
    read_times(tcb.trov.t_atime, tcb.trov.t_ctime, info, false, block);
    // 16 and 15 are the sizes of the two name fields in this layout, against 32 in ustar.
    take_owner_names(tcb.trov.t_uname, 16, tcb.trov.t_gname, 15, info);
    if (sparse_or_continued(info.f_typeflag))
        read_sizes(tcb.trov_sp.t_realsize, tcb.trov_sp.t_offset, info, block);
}

}  // namespace trov
