// The variant parts of tar headers written from a file record.
#include <cstring>

#include "base/settings.h"
#include "formats/filetypes.h"
#include "formats/header_types.h"
#include "formats/names.h"
#include "formats/numbers.h"
#include "formats/props.h"
#include "formats/tar/tar_codec.h"

namespace trov {
namespace {

constexpr uint64_t TWO_GIB = 0x80000000ULL;
// Eleven octal digits hold 33 bits, up to 0x1FFFFFFFF; this is the first value beyond them.
constexpr uint64_t EIGHT_GIB = 0x200000000ULL;

// Drops the sign so that a negative header type compares equal to its positive constant.
int absolute_type() {
    int t = props_type();
    return t < 0 ? -t : t;
}

bool has_xhdr() { return (props().pr_flags & PR_XHDR) != 0; }

// t_realsize and t_offset of sparse and continuation members.
void put_big(char* field, uint64_t value, uint32_t xflag, FileInfo& info, bool empty_when_flagged) {
    // From 8 GiB on, the extended header carries the value. With empty_when_flagged the field then
    // stays as cleared; otherwise it is filled as well. The flag may also have been set before
    // this call.
    if (value >= EIGHT_GIB && has_xhdr()) info.f_xflags |= xflag;
    if (empty_when_flagged && (info.f_xflags & xflag)) return;
    // Values below 2 GiB take the 32-bit octal writer; larger ones go to ullong_to_field.
    if (value < TWO_GIB) ulong_to_octal(field, static_cast<uint32_t>(value), 11);
    else ullong_to_field(field, value, 11);
}

void put_names(char* uname, std::size_t ulen, char* gname, std::size_t glen, FileInfo& info) {
    if (settings().metadata.numeric) return;
    // An id without a name leaves the field empty, and the member line
    // shows the number.
    if (uid_to_name(uname, ulen, info.f_uid)) {
        // f_uname and f_gname now point into the header being built, so they are valid only as
        // long as that TCB is.
        info.f_uname = uname;
        info.f_umaxlen = static_cast<uint32_t>(ulen);
    }
    if (gid_to_name(gname, glen, info.f_gid)) {
        info.f_gname = gname;
        info.f_gmaxlen = static_cast<uint32_t>(glen);
    }
}

void put_ustar_devices(TCB& tcb, FileInfo& info) {
    // 0x1FFFFF is the largest number seven octal digits hold (21 bits).
    if (info.f_rdevmaj > 0x1FFFFF && has_xhdr()) info.f_xflags |= XF_DEVMAJOR;
    ulong_to_octal(tcb.ustar.t_devmajor, info.f_rdevmaj, 7);
    uint32_t minor_no = info.f_rdevmin;
    if (minor_no <= 0x1FFFFF) {
        ulong_to_octal(tcb.ustar.t_devminor, minor_no, 7);
        return;
    }
    if (has_xhdr()) info.f_xflags |= XF_DEVMINOR;
    // Eight octal digits hold 24 bits, up to 0xFFFFFF, but leave no room in t_devminor for a
    // terminator. The byte after the field is t_prefix[0], which may already hold the start of a
    // split name, so it is saved and put back.
    if (settings().metadata.hpdev && minor_no <= 0xFFFFFF) {
        char kept = tcb.ustar.t_prefix[0];
        ulong_to_octal(tcb.ustar.t_devminor, minor_no, 8);
        tcb.ustar.t_prefix[0] = kept;
        return;
    }
    ulong_to_base256(tcb.ustar.t_devminor, minor_no, 7);
}

// Six digits end at 262143; larger numbers (Linux minors reach 1048575)
// go base-256, as the other numbers of this format do.
void put_gnu_device(char* field, uint32_t value) {
    if (value > 0x3FFFF) ulong_to_base256(field, value, 7);
    else ulong_to_octal(field, value, 6);
}

bool sparse_or_continued(const FileInfo& info) {
    return info.f_xftype == XT_SPARSE || info.f_xftype == XT_MULTIVOL;
}

}  // namespace

// For a time of -1, a format with extended headers sets xflag and writes 0 in the field; one with
// only base-256 writes -1 itself; one with neither writes 0. Times past TIME_FIELD_MAX take the
// same paths, with that maximum as the octal value.
void put_time_field(char* field, int64_t sec, uint32_t xflag, FileInfo& info) {
    bool fits = sec >= 0 && sec <= TIME_FIELD_MAX;
    if (!fits && !has_xhdr() && (props().pr_flags & PR_BASE256)) {
        llong_to_base256(field, sec, 11);
        return;
    }
    if (!fits && has_xhdr()) info.f_xflags |= xflag;
    uint64_t held = sec < 0 ? 0 : sec > TIME_FIELD_MAX ? TIME_FIELD_MAX : static_cast<uint64_t>(sec);
    ullong_to_octal(field, held, 11, props().pr_fillc);
}

void encode_ustar(TCB& tcb, FileInfo& info) {
    std::memcpy(tcb.ustar.t_magic, USTAR_MAGIC, 6);
    std::memcpy(tcb.ustar.t_version, USTAR_VERSION, 2);
    put_names(tcb.ustar.t_uname, sizeof tcb.ustar.t_uname, tcb.ustar.t_gname, sizeof tcb.ustar.t_gname, info);
    put_ustar_devices(tcb, info);
}

void encode_xtrov(TCB& tcb, FileInfo& info) {
    encode_ustar(tcb, info);
    put_time_field(tcb.xtrov.t_atime, info.f_atime.sec, XF_ATIME, info);
    put_time_field(tcb.xtrov.t_ctime, info.f_ctime.sec, XF_CTIME, info);
    // Byte 475 ends the prefix, but in the sparse layout it is also the last byte of t_offset. It
    // must be cleared before put_big runs, or the end of a stored offset would be wiped.
    tcb.t_block[475] = '\0';
    // Other header types sharing this layout leave the mark clear.
    if (absolute_type() == H_XTROV) std::memcpy(tcb.xtrov.t_xmagic, XTROV_MAGIC, 4);
    if (!sparse_or_continued(info)) return;
    // The real size is written even when the extended header carries it too; the offset below is
    // then left out.
    put_big(tcb.xtrov_sp.t_realsize, static_cast<uint64_t>(info.f_size), XF_REALSIZE, info, false);
    if (info.f_xftype == XT_MULTIVOL)
        put_big(tcb.xtrov_sp.t_offset, static_cast<uint64_t>(info.f_contoffset), XF_OFFSET, info, true);
}

void encode_gnutar(TCB& tcb, FileInfo& info) {
    // The 8 bytes cover both the magic and the version field of ustar.
    std::memcpy(tcb.gnu.t_magic, GNU_MAGIC, 8);
    put_names(tcb.gnu.t_uname, sizeof tcb.gnu.t_uname, tcb.gnu.t_gname, sizeof tcb.gnu.t_gname, info);
    // Other members leave the device fields as cleared, unlike in encode_ustar, which fills them
    // for every type.
    if (info.f_xftype == XT_CHR || info.f_xftype == XT_BLK) {
        put_gnu_device(tcb.gnu.t_devmajor, info.f_rdevmaj);
        put_gnu_device(tcb.gnu.t_devminor, info.f_rdevmin);
    }
    put_time_field(tcb.gnu.t_atime, info.f_atime.sec, XF_ATIME, info);
    put_time_field(tcb.gnu.t_ctime, info.f_ctime.sec, XF_CTIME, info);
    if (info.f_xftype == XT_SPARSE)
        put_big(tcb.gnu.t_realsize, static_cast<uint64_t>(info.f_size), XF_REALSIZE, info, false);
}

void encode_trov(TCB& tcb, FileInfo& info) {
    // Any value above '0' makes decode_trov read the trov fields rather than treat the header as
    // old tar.
    tcb.trov.t_vers = '1';
    ulong_to_octal(tcb.trov.t_filetype, info.f_filetype, 6);
    ulong_to_octal(tcb.trov.t_type, static_cast<uint32_t>(info.f_type), 11);
    ulong_to_octal(tcb.trov.t_rdev, info.f_rdev, 11);
    // Tells read_trov_devices to split t_rdev with rdev_major and rdev_minor, not by a count of
    // minor bits.
    tcb.trov.t_devminorbits = '@';
    put_time_field(tcb.trov.t_atime, info.f_atime.sec, XF_ATIME, info);
    put_time_field(tcb.trov.t_ctime, info.f_ctime.sec, XF_CTIME, info);
    std::memcpy(tcb.trov.t_xmagic, XTROV_MAGIC, 4);
    put_names(tcb.trov.t_uname, sizeof tcb.trov.t_uname, tcb.trov.t_gname, sizeof tcb.trov.t_gname, info);
    if (!settings().metadata.numeric && has_xhdr()) {
        // A name that fills its field up to the last byte may have been cut, so the extended
        // header carries it as well. That means 15 or more characters for the 16-byte user field
        // and 14 or more for the 15-byte group field.
        if (strnlen(tcb.trov.t_uname, sizeof tcb.trov.t_uname) + 1 >= sizeof tcb.trov.t_uname)
            info.f_xflags |= XF_UNAME;
        if (strnlen(tcb.trov.t_gname, sizeof tcb.trov.t_gname) + 1 >= sizeof tcb.trov.t_gname)
            info.f_xflags |= XF_GNAME;
    }
    if (!sparse_or_continued(info)) return;
    put_big(tcb.trov_sp.t_realsize, static_cast<uint64_t>(info.f_size), XF_REALSIZE, info, false);
    // As in encode_xtrov, sparse members store no continuation offset.
    if (info.f_xftype == XT_MULTIVOL)
        put_big(tcb.trov_sp.t_offset, static_cast<uint64_t>(info.f_contoffset), XF_OFFSET, info, true);
}

}  // namespace trov
