/*
 * Holds the constant tables that describe each header type, and answers lookups by type code. A
 * FormatProps constant gives a format's limits, fill characters and capability bits, and a row
 * joins it to the functions that recognise, decode and encode its headers. Rows may share
 * properties or codecs: crc uses those of asc, and exustar the codec of xustar. The one thing
 * built at run time is the index in find_format, made on its first call, so callers have no set-up
 * order to keep.
 */
#include "formats/registry.h"

#include <array>
#include <cstddef>

#include "formats/cpio/cpio_codec.h"
#include "formats/filetypes.h"
#include "formats/header_types.h"
#include "formats/props.h"
#include "formats/tar/tar_codec.h"

namespace trov {
namespace {

// 2147483646, one less than the largest signed 32-bit value.
constexpr uint64_t OLD_MAX = 0x7FFFFFFE;
// 8589934591, or 8^11 - 1: the most that eleven octal digits can express.
constexpr uint64_t USTAR_MAX = 0x1FFFFFFFF;
// Names as long as the file system's paths: the record buffers' capacity.
constexpr int NAME_CAP = static_cast<int>(MAX_NAME_LEN);

// Masks the sparse item along with access and change time. Modification time stays out, so it is
// still compared.
constexpr uint32_t NO_TIMES = PR_DIFF_SPARSE | PR_DIFF_ATIME | PR_DIFF_CTIME;
// Used as the starting flags of exustar. Because they are not zero, header_needs_extras holds for
// such a member even when all its names and numbers fit.
constexpr uint32_t ALL_TIMES = XF_ATIME | XF_CTIME | XF_MTIME;
// The keywords of POSIX.1-2001: every bit below the device numbers.
constexpr uint32_t POSIX_KEYWORDS = XF_DEVMAJOR - 1;
// Access and change time are absent here, which agrees with the NO_TIMES mask in the SUNTAR entry.
constexpr uint32_t SUN_KEYWORDS = XF_MTIME | XF_UID | XF_UNAME | XF_GID | XF_GNAME | XF_PATH | XF_LINKPATH |
                                  XF_SIZE | XF_DEVMAJOR | XF_DEVMINOR;
constexpr uint32_t EVERY_KEYWORD = 0xFFFFFFFF;

constexpr uint32_t XTROV_FLAGS = PR_POSIX | PR_VENDOR_TYPES | PR_SPARSE | PR_VOLHDR | PR_BASE256 | PR_MULTIVOL;
// PR_XHDR changes how a large id is stored: xtrov writes it in base-256, while xustar puts the
// largest fitting id in the field and flags the real one for the extended header.
constexpr uint32_t XUSTAR_FLAGS = XTROV_FLAGS | PR_XHDR | PR_VENDOR_XHDR;
constexpr uint32_t SPLIT_AND_LONG = PR_PREFIX | PR_PREFIX_REUSED | PR_LONG_NAMES;

// The code must be below 32, since a wider shift of a 32-bit value is undefined.
constexpr uint32_t bit(uint32_t code) { return uint32_t{1} << code; }
// Sets the bits of codes 0 to last, then clears the one for XT_NONE. With last = 3, bit(4) - 1 is
// 0xF. A type code inserted below last is therefore admitted without any edit here, and last
// itself must stay below 31.
constexpr uint32_t up_to(uint32_t last) { return (bit(last + 1) - 1) & ~bit(XT_NONE); }
constexpr uint32_t TROV_EXTRAS = bit(XT_SPARSE) | bit(XT_META);

constexpr const char* TAR_FLAGS = "01234567";
constexpr const char* TROV_TYPEFLAGS = "01234567gxIKLMSV";

// The initialisers are positional. Neighbouring members are often of the same type, so two swapped
// numbers still compile; keep to the order of FormatProps. A name limit of 99 leaves one byte of
// the 100-byte field for the NUL.
constexpr FormatProps OLD_TAR = {OLD_MAX, 512, 0, 0, 0, ' ', 'x', 0, NO_TIMES, PR_DUMB_EOF,
                                 99, 99, 99, 99, 0, 0, up_to(XT_DIR), 0, TAR_FLAGS, ""};
constexpr FormatProps V7TAR = {OLD_MAX, 512, 0, 0, 0, ' ', 'x', 0, NO_TIMES, PR_DUMB_EOF,
                               99, 99, 99, 99, 0, 0, up_to(XT_LINK), 0, "01", ""};
// The size limit can be 0 (none) because PR_BASE256 lets put_size go past eleven octal digits.
constexpr FormatProps TROV = {0, 512, PR_VENDOR_TYPES | PR_SPARSE | PR_VOLHDR | PR_BASE256, 0, 0, ' ', 'x', 0,
                              0, SPLIT_AND_LONG, NAME_CAP, NAME_CAP, 100, 100, 155, 0,
                              up_to(XT_DOOR) | TROV_EXTRAS, 0, TROV_TYPEFLAGS, "gxKL"};
// Four sparse entries fit in the header: from byte 386, 4 * 24 bytes end at 482, where the
// continuation flag lies.
constexpr FormatProps GNUTAR = {0, 512, PR_GNU_TYPES | PR_SPARSE | PR_GNU_SPARSE_BUG | PR_VOLHDR | PR_BASE256,
                                0, 0, ' ', 'x', 0, 0, PR_LONG_NAMES, NAME_CAP, NAME_CAP, 99, 99, 0, 4,
                                up_to(XT_FIFO) | bit(XT_SPARSE), 0, "01234567DKLMNSV", "KL"};
// 256 is a prefix of 155, the slash between the parts and a name of 100.
constexpr FormatProps USTAR = {USTAR_MAX, 512, PR_POSIX, 0, 0, '0', 'x', 0, NO_TIMES, PR_PREFIX,
                               256, 100, 100, 100, 155, 0, up_to(XT_FIFO), 0, "01234567gx", "gx"};
// The prefix is cut to 130 because it starts at byte 345: 345 + 130 = 475, the byte that
// xustar_times_ok wants to be NUL, with the times right after it.
constexpr FormatProps XTROV = {0, 512, XTROV_FLAGS, 0, 0, '0', 'x', 0, 0, SPLIT_AND_LONG,
                               NAME_CAP, NAME_CAP, 100, 100, 130, 0,
                               up_to(XT_FIFO) | TROV_EXTRAS, 0, TROV_TYPEFLAGS, "gxKL"};
constexpr FormatProps XUSTAR = {0, 512, XUSTAR_FLAGS, 0, EVERY_KEYWORD, '0', 'x', 0, 0, SPLIT_AND_LONG,
                                NAME_CAP, NAME_CAP, 100, 100, 130, 0,
                                up_to(XT_FIFO) | TROV_EXTRAS, 0, TROV_TYPEFLAGS, "gxKL"};
// A dump also archives sockets and doors.
constexpr FormatProps EXUSTAR = {0, 512, XUSTAR_FLAGS, ALL_TIMES, EVERY_KEYWORD, '0', 'x', 0, 0, SPLIT_AND_LONG,
                                 NAME_CAP, NAME_CAP, 100, 100, 130, 0,
                                 up_to(XT_FIFO) | TROV_EXTRAS, up_to(XT_SOCK) | bit(XT_DOOR) | TROV_EXTRAS,
                                 TROV_TYPEFLAGS, "gxKL"};
// Without PR_BASE256, a size of 8 GiB or more is written as 0 in the header and its real value is
// left to the extended header.
constexpr FormatProps PAX = {0, 512, PR_POSIX | PR_XHDR, 0, POSIX_KEYWORDS, '0', 'x', 0, 0,
                             PR_PREFIX | PR_LONG_NAMES, NAME_CAP, NAME_CAP, 100, 100, 155, 0,
                             up_to(XT_FIFO), 0, "01234567gx", "gx"};
// Its extended headers carry typeflag 'X' instead of 'x', which is how tar_type tells this format
// from pax.
constexpr FormatProps SUNTAR = {0, 512, PR_POSIX | PR_XHDR | PR_VENDOR_XHDR, XF_MTIME, SUN_KEYWORDS, '0', 'X', 0,
                                NO_TIMES, PR_PREFIX | PR_LONG_NAMES, NAME_CAP, NAME_CAP, 100, 100, 155, 0,
                                up_to(XT_FIFO), 0, "01234567gxX", "gxX"};
constexpr FormatProps BAR = {OLD_MAX, 512, 0, 0, 0, ' ', 'x', 0, NO_TIMES, PR_DUMB_EOF,
                             NAME_CAP, NAME_CAP, 99, 99, 0, 0, up_to(XT_FIFO), 0, nullptr, nullptr};
// A pad mask of 1 means alignment to even offsets: 27 becomes (27 + 1) & ~1 = 28.
constexpr FormatProps BIN = {OLD_MAX, 26, PR_CPIO, 0, 0, '0', 'x', 1, NO_TIMES, PR_LONG_NAMES,
                             256, NAME_CAP, 99, 99, 0, 0, up_to(XT_FIFO), 0, nullptr, nullptr};
constexpr FormatProps CPIO = {USTAR_MAX, 76, PR_CPIO, 0, 0, '0', 'x', 0, NO_TIMES, PR_LONG_NAMES,
                              NAME_CAP, NAME_CAP, 99, 99, 0, 0, up_to(XT_SOCK), 0, nullptr, nullptr};
// Differs from CPIO in the name limit of 255 and in file types that end at XT_FIFO.
constexpr FormatProps ODC = {USTAR_MAX, 76, PR_CPIO, 0, 0, '0', 'x', 0, NO_TIMES, PR_LONG_NAMES,
                             255, NAME_CAP, 99, 99, 0, 0, up_to(XT_FIFO), 0, nullptr, nullptr};
// A pad mask of 3 means multiples of four: the 110-byte header and a 5-byte name make 115, padded
// to 116.
constexpr FormatProps ASC = {OLD_MAX, 110, PR_CPIO | PR_LINK_DATA, 0, 0, '0', 'x', 3, NO_TIMES, PR_LONG_NAMES,
                             NAME_CAP, NAME_CAP, 99, 99, 0, 0, up_to(XT_FIFO), 0, nullptr, nullptr};

// The UNDEFINED row must stay first, since undefined_format returns rows[0]. Every code has to lie
// between 0 and H_MAX because find_format uses it as an index unchecked. Rows that omit the last
// two members get null for them, which marks a format with ordinary 512-byte header blocks.
constexpr FormatRow rows[] = {
    {H_UNDEF, "UNDEFINED", "Undefined archive", false, &OLD_TAR, nullptr, decode_old_tar, nullptr},
    {H_UNKNOWN_TAR, "unknown tar", "Unknown tar format", false, &OLD_TAR, nullptr, decode_old_tar, nullptr},
    {H_V7TAR, "v7tar", "Old UNIX V7 tar format", true, &V7TAR, nullptr, decode_old_tar, nullptr},
    {H_TAR, "tar", "Old BSD tar format", true, &OLD_TAR, nullptr, decode_old_tar, nullptr},
    {H_TROV, "trov", "Old trov format from 1985", true, &TROV, recognise_trov, decode_trov, encode_trov},
    {H_GNUTAR, "gnutar", "GNU tar format 1989 (violates POSIX)", true, &GNUTAR, recognise_gnutar,
     decode_gnutar, encode_gnutar},
    {H_USTAR, "ustar", "Standard POSIX.1-1988 tar format", true, &USTAR, recognise_ustar, decode_ustar,
     encode_ustar},
    {H_XTROV, "xtrov", "Extended standard tar (trov 1994)", true, &XTROV, recognise_xtrov, decode_xtrov,
     encode_xtrov},
    {H_XUSTAR, "xustar", "'xtrov' format without tar signature", true, &XUSTAR, recognise_xustar, decode_xtrov,
     encode_xtrov},
    {H_EXUSTAR, "exustar", "'xustar' format - always x-header", true, &EXUSTAR, recognise_xustar, decode_xtrov,
     encode_xtrov},
    {H_PAX, "pax", "Extended POSIX.1-2001 standard tar", true, &PAX, recognise_ustar, decode_ustar, encode_ustar},
    {H_SUNTAR, "suntar", "Sun's extended pre-POSIX.1-2001", true, &SUNTAR, recognise_ustar, decode_ustar,
     encode_ustar},
    {H_BAR, "bar", "SunOS 4.x bar format", false, &BAR, nullptr, nullptr, nullptr},
    {H_BIN, "bin", "cpio UNIX V7 binary format", true, &BIN, recognise_cpio, nullptr, encode_cpio,
     read_cpio_member, write_cpio_member},
    {H_CPIO, "cpio", "cpio POSIX.1-1988 format", true, &CPIO, recognise_cpio, nullptr, encode_cpio,
     read_cpio_member, write_cpio_member},
    {H_ODC, "odc", "cpio POSIX.1-1988 with SYSv compat", true, &ODC, recognise_cpio, nullptr, encode_cpio,
     read_cpio_member, write_cpio_member},
    {H_NBIN, "nbin", "CPIO NBIN", false, nullptr, nullptr, nullptr, nullptr},
    {H_CRCBIN, "crcbin", "CPIO CRCBIN", false, nullptr, nullptr, nullptr, nullptr},
    {H_ASC, "asc", "SYSvr4 cpio ascii expanded device #", true, &ASC, recognise_cpio, nullptr, encode_cpio,
     read_cpio_member, write_cpio_member},
    {H_CRC, "crc", "'asc' format + CRC", true, &ASC, recognise_cpio, nullptr, encode_cpio,
     read_cpio_member, write_cpio_member},
};

}  // namespace

std::span<const FormatRow> format_rows() { return rows; }

const FormatRow* find_format(int type) {
    // Looked up for every header read and written: index by code.
    static const std::array<const FormatRow*, H_MAX + 1> by_code = [] {
        // The braces set every slot to null, so a code without a row is found as nullptr.
        std::array<const FormatRow*, H_MAX + 1> index{};
        // If two rows had the same code, the later one would win.
        for (const FormatRow& r : rows) index[static_cast<std::size_t>(r.code)] = &r;
        return index;
    }();
    // Negative codes stand for byte-swapped archives and share the row of the positive code.
    // Widening comes before the negation because the lowest int has no positive counterpart.
    long long code = type < 0 ? -static_cast<long long>(type) : type;
    return code <= H_MAX ? by_code[static_cast<std::size_t>(code)] : nullptr;
}

const FormatRow& undefined_format() { return rows[0]; }

}  // namespace trov
