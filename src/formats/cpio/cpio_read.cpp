// Reading a cpio member: the fixed part into the record, then the name
// and, for a symbolic link, its target. Every size comes from the archive:
// nothing is read into the record's buffers beyond their capacity, and a
// member whose name cannot be held is passed over whole.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/messages.h"
#include "base/settings.h"
#include "formats/cpio/cpio_codec.h"
#include "formats/cpio/cpio_fields.h"
#include "formats/devices.h"
#include "formats/filetypes.h"
#include "formats/header_state.h"
#include "formats/header_types.h"
#include "formats/props.h"

namespace trov {
namespace {

constexpr char TRAILER[] = "TRAILER!!!";

int64_t pad_after(int64_t n) { return (-n) & props().pr_pad; }

void take_devices(const CpioNumbers& n, CpioLayout layout, FileInfo& info) {
    uint32_t maj = 0, min = 0;
    if (layout == CpioLayout::asc) {
        info.f_dev = make_rdev(static_cast<uint32_t>(n.devmaj), static_cast<uint32_t>(n.devmin));
        maj = static_cast<uint32_t>(n.rdevmaj);
        min = static_cast<uint32_t>(n.rdevmin);
    } else {
        info.f_dev = static_cast<uint32_t>(n.dev);
        auto rdev = static_cast<uint32_t>(n.rdev);
        maj = layout == CpioLayout::bin ? rdev >> 8 : rdev_major(rdev);
        min = layout == CpioLayout::bin ? rdev & 0xFF : rdev_minor(rdev);
    }
    info.f_rdevmaj = maj;
    info.f_rdevmin = min;
    info.f_rdev = make_rdev(maj, min);
}

// HP's odc and binary variants keep a device's number in the size field
// and 1 in the device field; nothing follows the name. Read as data, the
// number would swallow the headers after it.
bool hp_device(const CpioNumbers& n, CpioLayout layout, const FileInfo& info) {
    if (layout == CpioLayout::asc || n.rdev != 1 || n.filesize == 0) return false;
    return info.f_xftype == XT_CHR || info.f_xftype == XT_BLK;
}

void take_numbers(const CpioNumbers& n, CpioLayout layout, FileInfo& info) {
    info.f_ino = n.ino;
    info.f_type = static_cast<int>(n.mode & MODE_TYPE_MASK);
    // No type bits at all, as the oldest writers left them: a regular file
    // whose data must not be dropped as if it were a device's.
    if (info.f_type == 0) info.f_type = xftype_to_modetype(XT_FILE);
    info.f_mode = static_cast<int>(n.mode & 0xFFF);
    info.f_xftype = info.f_rxftype = mode_to_xftype(info.f_type);
    info.f_filetype = xftype_to_filetype(info.f_xftype);
    info.f_typeflag = xftype_to_typeflag(info.f_xftype);
    info.f_uid = static_cast<uint32_t>(n.uid);
    info.f_gid = static_cast<uint32_t>(n.gid);
    info.f_nlink = static_cast<uint16_t>(n.nlink > 0xFFFF ? 0xFFFF : n.nlink);
    if (info.f_filetype == F_DIR && !settings().creation.link_dirs) info.f_nlink = 1;
    take_devices(n, layout, info);
    info.f_mtime = FileTime{static_cast<int64_t>(n.mtime), 0};
    info.f_atime = info.f_ctime = info.f_mtime;
    info.f_size = info.f_rsize = static_cast<int64_t>(n.filesize);
    if (hp_device(n, layout, info)) {
        // The whole local number, in the binary variant too.
        auto rdev = static_cast<uint32_t>(n.filesize);
        info.f_rdevmaj = rdev_major(rdev);
        info.f_rdevmin = rdev_minor(rdev);
        info.f_rdev = make_rdev(info.f_rdevmaj, info.f_rdevmin);
        info.f_size = info.f_rsize = 0;
    }
}

void clear_extras(FileInfo& info) {
    info.f_lname[0] = '\0';
    info.f_lnamelen = 0;
    info.f_acl_access = info.f_acl_default = nullptr;
    info.f_xattr = nullptr;
    info.f_sum = 0;
}

// A name that the record cannot hold: reported, and the member's data left
// for the caller to skip.
int bad_name(FileInfo& info, uint64_t namesize, int64_t hdrsize, const CodecContext& ctx) {
    const long long at = static_cast<long long>(ctx.block());
    if (namesize < 2)
        warn_code(-1, "Empty name in cpio header at: %lld, skipping ...\n", at);
    else
        warn_code(-1, "Name too long (%llu) in cpio header at: %lld, skipping ...\n",
                  static_cast<unsigned long long>(namesize - 1), at);
    info.f_name[0] = '\0';
    info.f_namelen = 0;
    info.f_flags |= F_BAD_NAME;
    int64_t size = static_cast<int64_t>(namesize);
    return ctx.skip_bytes(ctx.self, size + pad_after(hdrsize + size)) ? 0 : -1;
}

int read_name(FileInfo& info, uint64_t namesize, int64_t hdrsize, const CodecContext& ctx) {
    if (namesize < 2 || namesize > MAX_NAME_LEN + 1) return bad_name(info, namesize, hdrsize, ctx);
    int64_t size = static_cast<int64_t>(namesize);
    if (!ctx.read_bytes(ctx.self, info.f_name, size)) return -1;
    info.f_name[size - 1] = '\0';
    info.f_namelen = static_cast<uint32_t>(std::strlen(info.f_name));
    return ctx.skip_bytes(ctx.self, pad_after(hdrsize + size)) ? 0 : -1;
}

// The target is the link's data; afterwards no data is left.
int read_link_target(FileInfo& info, const CodecContext& ctx) {
    int64_t size = info.f_rsize;
    if (size > static_cast<int64_t>(MAX_NAME_LEN)) {
        warn_code(-1, "Link name too long (%lld) in cpio header at: %lld, skipping ...\n",
                  static_cast<long long>(size), static_cast<long long>(ctx.block()));
        info.f_flags |= F_BAD_LINKNAME;
        return 0;
    }
    if (!ctx.read_bytes(ctx.self, info.f_lname, size)) return -1;
    info.f_lname[size] = '\0';
    info.f_lnamelen = static_cast<uint32_t>(std::strlen(info.f_lname));
    info.f_rsize = 0;
    return ctx.skip_bytes(ctx.self, pad_after(size)) ? 0 : -1;
}

// Only regular files keep their data for the caller.
int read_data_part(FileInfo& info, const CodecContext& ctx) {
    if (info.f_flags & F_BAD_NAME) return 0;
    if (info.f_filetype == F_SLINK) return read_link_target(info, ctx);
    if (info.f_filetype == F_FILE || info.f_rsize == 0) return 0;
    int64_t size = info.f_rsize;
    info.f_rsize = 0;
    return ctx.skip_bytes(ctx.self, size + pad_after(size)) ? 0 : -1;
}

}  // namespace

int read_cpio_member(TCB& tcb, FileInfo& info, const CodecContext& ctx) {
    const CpioLayout layout = cpio_layout(current_hdrtype());
    const int64_t hdrsize = cpio_header_size(layout);
    CpioNumbers n;
    cpio_parse(tcb.t_block, layout, n);
    take_numbers(n, layout, info);
    clear_extras(info);
    if (read_name(info, n.namesize, hdrsize, ctx) < 0) return -1;
    if (std::strcmp(info.f_name, TRAILER) == 0) {
        if (settings().archive.ignore_checksum_errors)
            warn_code(-1, "EOF Block at: %lld ignored.\n", static_cast<long long>(ctx.block()));
        return -1;
    }
    info.f_flags &= ~F_CHECK_SUM;
    if (std::abs(current_hdrtype()) == H_CRC && info.f_filetype == F_FILE) {
        info.f_sum = static_cast<uint32_t>(n.check);
        info.f_flags |= F_CHECK_SUM;
    }
    return read_data_part(info, ctx);
}

bool is_cpio_trailer(const FileInfo& info) { return std::strcmp(info.f_name, TRAILER) == 0; }

bool recognise_cpio(const TCB& tcb) {
    const auto* u = reinterpret_cast<const unsigned char*>(tcb.t_block);
    int type = current_hdrtype();
    type = type < 0 ? -type : type;
    switch (type) {
        case H_BIN: return (u[0] == 0x71 && u[1] == 0xC7) || (u[0] == 0xC7 && u[1] == 0x71);
        case H_CPIO:
        case H_ODC: return std::memcmp(tcb.t_block, "070707", 6) == 0;
        case H_ASC: return std::memcmp(tcb.t_block, "070701", 6) == 0;
        case H_CRC: return std::memcmp(tcb.t_block, "070702", 6) == 0;
        default: break;
    }
    return false;
}

bool cpio_header_ok(const TCB& tcb, int64_t position) {
    const long long at = static_cast<long long>(position);
    const CpioLayout layout = cpio_layout(current_hdrtype());
    if (!recognise_cpio(tcb)) {
        const auto* u = reinterpret_cast<const unsigned char*>(tcb.t_block);
        if (layout == CpioLayout::bin)
            warn_code(-1, "Wrong magic at: %lld: '0%6.6o'.\n", at, static_cast<unsigned>((u[0] << 8) | u[1]));
        else
            warn_code(-1, "Wrong magic at: %lld: '%.6s'.\n", at, tcb.t_block);
        return false;
    }
    CpioNumbers n;
    if (cpio_parse(tcb.t_block, layout, n)) return true;
    warn_code(-1, "Bad number in cpio header at: %lld.\n", at);
    return false;
}

}  // namespace trov
