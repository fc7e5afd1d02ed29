// The file type vocabulary shared by all formats: extended file type codes
// (f_xftype, f_rxftype), file classes (f_filetype) and the fixed tables
// between them, typeflags, listing letters and S_IFMT mode bits.
#pragma once
#include <cstdint>

namespace trov {

// Extended file type codes.
enum : uint32_t {
    XT_NONE = 0,       // "unallocated"
    XT_FILE = 1,
    XT_CONT = 2,
    XT_LINK = 3,       // hard link
    XT_SLINK = 4,
    XT_DIR = 5,
    XT_CHR = 6,
    XT_BLK = 7,
    XT_FIFO = 8,
    XT_SOCK = 9,
    XT_MPC = 10,
    XT_MPB = 11,
    XT_NSEM = 12,
    XT_NSHD = 13,
    XT_DOOR = 14,
    XT_EVENT = 15,
    XT_WHT = 16,
    XT_DUMPDIR = 20,
    XT_LONGLINK = 21,
    XT_LONGNAME = 22,
    XT_MULTIVOL = 23,
    XT_NAMES = 24,
    XT_SPARSE = 25,
    XT_VOLHDR = 26,
    XT_META = 27,
    XT_BAD = 31,       // also "not set" while converting a header
    XT_COUNT = 32,
};

// File classes.
enum : uint32_t { F_SPECIAL = 0, F_FILE = 1, F_SLINK = 2, F_DIR = 3 };

// S_IFMT values of this platform, plus the marks that are no local type.
constexpr int MODE_TYPE_MASK = 0xF000;
constexpr int MODE_WHITEOUT = 0xE000;
constexpr int MODE_NOT_A_FILE = 0xF000;

// Typeflag to type code. vendor_typeflags: the format knows the letters
// 'A'..'Z' (pr_flags 0x2 or 0x4); without it every letter is a regular file.
uint32_t typeflag_to_xftype(char typeflag, bool vendor_typeflags);
// The same with the current format's properties.
uint32_t typeflag_to_xftype(char typeflag);

// (mode & 0xF000) >> 12 to type code.
uint32_t mode_to_xftype(int mode);

// Lookups by type code; a code beyond 31 is treated as 31 ("unknown/bad").
char xftype_to_typeflag(uint32_t code);
uint32_t xftype_to_filetype(uint32_t code);
int xftype_to_modetype(uint32_t code);
const char* xftype_name(uint32_t code);
char xftype_letter(uint32_t code);

}  // namespace trov
