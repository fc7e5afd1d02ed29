/*
 * Translates between the program's type codes, tar type flags and the type bits of a file mode.
 * The code is the hub: a flag or mode is first turned into one, and the other forms are then read
 * from that code's row in a single table. The translations are not exact inverses, because several
 * codes share a flag or a mode type. Apart from the tables, only the one-argument
 * typeflag_to_xftype() depends on state, the current format's properties.
 */
#include "formats/filetypes.h"

#include "formats/props.h"

namespace trov {
namespace {

// What one type code stands for; a typeflag of '\0' marks a type without a tar flag of its own.
struct TypeRow {
    const char* name;
    char typeflag;
    char letter;
    int modetype;
    uint32_t filetype;
};

constexpr int REG = 0x8000, DIR = 0x4000, CHR = 0x2000, BLK = 0x6000, FIFO = 0x1000,
              LNK = 0xA000, SOCK = 0xC000, NOTF = MODE_NOT_A_FILE;

// Indexed by type code, so the order of the rows must follow the XT_ values: a row moved or
// inserted shifts the meaning of those after it.
constexpr TypeRow types[XT_COUNT] = {
    {"unallocated", '\0', 'U', 0, F_SPECIAL},
    {"regular", '0', '-', REG, F_FILE},
    {"contiguous", '7', 'C', REG, F_FILE},
    {"hardlink", '1', 'H', REG, F_FILE},
    {"symlink", '2', 'l', LNK, F_SLINK},
    {"directory", '5', 'd', DIR, F_DIR},
    {"character special", '3', 'c', CHR, F_SPECIAL},
    {"block special", '4', 'b', BLK, F_SPECIAL},
    {"fifo", '6', 'p', FIFO, F_SPECIAL},
    {"socket", '0', 's', SOCK, F_SPECIAL},
    {"mpx character special", '\0', '~', REG, F_SPECIAL},
    {"mpx block special", '\0', '~', REG, F_SPECIAL},
    {"XENIX nsem", '\0', '~', REG, F_SPECIAL},
    {"XENIX nshd", '\0', '~', REG, F_SPECIAL},
    {"door", '\0', 'D', REG, F_SPECIAL},
    {"eventcount", '\0', '~', REG, F_SPECIAL},
    {"whiteout", '\0', '%', MODE_WHITEOUT, F_SPECIAL},
    {"reserved", '\0', '~', NOTF, F_SPECIAL},
    {"reserved", '\0', '~', NOTF, F_SPECIAL},
    {"reserved", '\0', '~', NOTF, F_SPECIAL},
    {"dumpdir", 'D', 'D', DIR, F_DIR},
    {"longlink", 'K', 'K', NOTF, F_FILE},
    {"longname", 'L', 'L', NOTF, F_FILE},
    {"multivol continuation", 'M', 'M', NOTF, F_FILE},
    {"names", 'N', 'N', NOTF, F_FILE},
    {"sparse", 'S', 'S', REG, F_FILE},
    {"volheader", 'V', 'V', NOTF, F_SPECIAL},
    {"meta", 'I', 'm', REG, F_FILE},
    {"reserved", '\0', '~', NOTF, F_SPECIAL},
    {"reserved", '\0', '~', NOTF, F_SPECIAL},
    {"reserved", '\0', '~', NOTF, F_SPECIAL},
    {"unknown/bad", '\0', '~', NOTF, F_SPECIAL},
};

// Indexed by the top four bits of a 16-bit mode: 0x8000 gives entry 8, XT_FILE, and 0xA000 entry
// 10, XT_SLINK. Zero gives XT_NONE, which the cpio reader avoids by assuming a regular file first.
constexpr uint32_t mode_types[16] = {
    XT_NONE, XT_FIFO, XT_CHR, XT_MPC,  XT_DIR,  XT_BAD,  XT_BLK, XT_MPB,
    XT_FILE, XT_CONT, XT_SLINK, XT_BAD, XT_SOCK, XT_DOOR, XT_WHT, XT_BAD,
};

// Codes from outside the table share the XT_BAD row, so the lookups below need no range check of
// their own.
const TypeRow& row(uint32_t code) { return types[code < XT_COUNT ? code : XT_BAD]; }

uint32_t vendor_letter(char c) {
    switch (c) {
    case 'D': return XT_DUMPDIR;
    case 'I': return XT_META;
    case 'K': return XT_LONGLINK;
    case 'L': return XT_LONGNAME;
    case 'M': return XT_MULTIVOL;
    case 'N': return XT_NAMES;
    case 'S': return XT_SPARSE;
    case 'V': return XT_VOLHDR;
    default: return XT_NONE;
    }
}

}  // namespace

// Digits mean the same in every format; capitals count only with vendor_typeflags. 'S' is then
// XT_SPARSE but otherwise XT_FILE, and an unassigned capital such as 'A' is XT_NONE. Everything
// else, '\0' included, is a regular file.
uint32_t typeflag_to_xftype(char typeflag, bool vendor_typeflags) {
    if (typeflag >= '0' && typeflag <= '7') {
        static constexpr uint32_t digits[8] = {XT_FILE, XT_LINK, XT_SLINK, XT_CHR,
                                               XT_BLK,  XT_DIR,  XT_FIFO,  XT_CONT};
        return digits[typeflag - '0'];
    }
    if (vendor_typeflags && typeflag >= 'A' && typeflag <= 'Z') return vendor_letter(typeflag);
    return XT_FILE;
}

uint32_t typeflag_to_xftype(char typeflag) {
    return typeflag_to_xftype(typeflag, (props().pr_flags & (PR_VENDOR_TYPES | PR_GNU_TYPES)) != 0);
}

uint32_t mode_to_xftype(int mode) { return mode_types[(mode & MODE_TYPE_MASK) >> 12]; }

// A socket yields '0', so its flag reads back as a regular file.
char xftype_to_typeflag(uint32_t code) { return row(code).typeflag; }
uint32_t xftype_to_filetype(uint32_t code) { return row(code).filetype; }
int xftype_to_modetype(uint32_t code) { return row(code).modetype; }
const char* xftype_name(uint32_t code) { return row(code).name; }
char xftype_letter(uint32_t code) { return row(code).letter; }

}  // namespace trov
