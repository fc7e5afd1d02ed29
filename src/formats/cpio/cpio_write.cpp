// Writing cpio members: the fixed part from the record, then name, link
// target and the padding of the format.
#include <cstring>
#include <utility>

#include "base/settings.h"
#include "formats/cpio/cpio_codec.h"
#include "formats/cpio/cpio_fields.h"
#include "formats/devices.h"
#include "formats/filetypes.h"
#include "formats/header_types.h"
#include "formats/props.h"

namespace trov {
namespace {

// The sign of the type is ignored, and a type other than asc or crc falls through to the odc
// magic.
const char* magic_of(int type) {
    int t = type < 0 ? -type : type;
    return t == H_ASC ? "070701" : t == H_CRC ? "070702" : "070707";
}

bool writes_target(const FileInfo& info) { return info.f_xftype == XT_SLINK; }

bool is_crc() {
    int t = props_type();
    return t == H_CRC || t == -H_CRC;
}

// False stands for the high-byte-first order in which cpio_build() writes; follow_bin_order() sets
// it and encode_cpio() reads it.
bool g_bin_little = false;

// The mask works for a pr_pad of a power of two minus one: with 3, a length of 121 gives (-121) &
// 3 = 3 and ends at 124.
void put_padding(const CodecContext& ctx, int64_t n) {
    int64_t pad = (-n) & props().pr_pad;
    if (pad > 0) ctx.write_bytes(ctx.self, nullptr, pad);
}

}  // namespace

void encode_cpio(TCB& tcb, FileInfo& info) {
    const CpioLayout layout = cpio_layout(props_type());
    CpioNumbers n{};
    n.dev = info.f_dev;
    n.devmaj = rdev_major(info.f_dev);
    n.devmin = rdev_minor(info.f_dev);
    n.ino = info.f_ino;
    n.mode = static_cast<uint64_t>(static_cast<uint32_t>(info.f_type | info.f_mode));
    n.uid = info.f_uid;
    n.gid = info.f_gid;
    n.nlink = info.f_filetype == F_DIR && !settings().creation.link_dirs ? 1 : info.f_nlink;
    // The binary word holds eight bits each, so major 8, minor 1 becomes 0x801, which
    // take_devices() splits the same way. A larger minor is cut here; cpio_unfit_numbers() reports
    // it.
    n.rdev = layout == CpioLayout::bin ? ((info.f_rdevmaj << 8) | (info.f_rdevmin & 0xFF)) : info.f_rdev;
    n.rdevmaj = info.f_rdevmaj;
    n.rdevmin = info.f_rdevmin;
    n.mtime = static_cast<uint64_t>(info.f_mtime.sec);
    n.namesize = info.f_namelen + 1;
    // A link's target counts as its data, without a NUL, as read_link_target() expects.
    n.filesize = static_cast<uint64_t>(writes_target(info) ? info.f_lnamelen : info.f_rsize);
    cpio_build(tcb.t_block, layout, n, magic_of(props_type()));
    if (layout == CpioLayout::bin && g_bin_little) {
        for (int i = 0; i < 26; i += 2) std::swap(tcb.t_block[i], tcb.t_block[i + 1]);
    }
}

// Takes the order from an existing binary header and keeps it for later encode_cpio() calls, so it
// has to run before them.
void follow_bin_order(const TCB& tcb) { g_bin_little = static_cast<unsigned char>(tcb.t_block[0]) == 0xC7; }

void write_cpio_member(const TCB& tcb, FileInfo& info, const CodecContext& ctx) {
    const int hdrsize = props().pr_hdrsize;
    char fixed[TCB_SIZE];
    std::memcpy(fixed, tcb.t_block, static_cast<std::size_t>(hdrsize));
    // encode_cpio() leaves the check at zero, so the sum goes into a copy of the header here. It
    // must be complete before this call, since the header precedes the data. The field starts
    // after the magic and twelve numbers of eight digits: 6 + 12 * 8 = 102.
    if (is_crc() && info.f_xftype == XT_FILE && info.f_rsize > 0) cpio_put_hex8(fixed + 102, info.f_sum);
    ctx.write_bytes(ctx.self, fixed, hdrsize);
    ctx.write_bytes(ctx.self, info.f_name, info.f_namelen);
    ctx.write_bytes(ctx.self, nullptr, 1);
    // Padding is counted from the start of the header, so header, name and its final byte go in
    // together.
    put_padding(ctx, hdrsize + info.f_namelen + 1);
    if (!writes_target(info)) return;
    ctx.write_bytes(ctx.self, info.f_lname, info.f_lnamelen);
    put_padding(ctx, info.f_lnamelen);
}

// Lists the values that encode_cpio() would cut, such as "uid 70000, gid 70000" in the binary
// layout; empty when all of the checked ones fit. The odc limits are six octal digits for ids and
// eleven for the time.
std::string cpio_unfit_numbers(const FileInfo& info) {
    const CpioLayout layout = cpio_layout(props_type());
    const uint64_t id_max = layout == CpioLayout::bin ? 0xFFFF : layout == CpioLayout::odc ? 0777777 : 0xFFFFFFFF;
    const int64_t time_max = layout == CpioLayout::odc ? 0x1FFFFFFFF : 0xFFFFFFFF;
    std::string unfit;
    auto add = [&unfit](const char* field, long long value) {
        if (!unfit.empty()) unfit += ", ";
        unfit += field;
        unfit += ' ';
        unfit += std::to_string(value);
    };
    if (info.f_uid > id_max) add("uid", info.f_uid);
    if (info.f_gid > id_max) add("gid", info.f_gid);
    if (info.f_mtime.sec < 0 || info.f_mtime.sec > time_max) add("mtime", info.f_mtime.sec);
    if (info.f_filetype == F_SPECIAL) {
        if (layout == CpioLayout::bin && (info.f_rdevmaj > 0xFF || info.f_rdevmin > 0xFF)) add("rdev", info.f_rdev);
        if (layout == CpioLayout::odc && info.f_rdev > 0777777) add("rdev", info.f_rdev);
    }
    return unfit;
}

void write_cpio_trailer(const CodecContext& ctx) {
    static char name[] = "TRAILER!!!";
    static char empty[] = "";
    FileInfo info{};
    info.f_name = name;
    info.f_namelen = sizeof name - 1;
    info.f_lname = empty;
    info.f_nlink = 1;
    info.f_xftype = XT_NONE;
    TCB tcb;
    encode_cpio(tcb, info);
    write_cpio_member(tcb, info, ctx);
}

// Adds bytes as unsigned values modulo 2^32, so 0xFF counts 255. Passing the previous result as
// sum continues over the next chunk.
uint32_t cpio_data_sum(uint32_t sum, const char* data, int64_t size) {
    const auto* u = reinterpret_cast<const unsigned char*>(data);
    for (int64_t i = 0; i < size; i++) sum += u[i];
    return sum;
}

}  // namespace trov
