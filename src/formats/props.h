// Format properties: what a header type can hold and how its headers are
// laid out. One global record is in force at a time, set for the create
// type at start-up and for the detected type at the first header.
#pragma once
#include <cstdint>

namespace trov {

struct Props {
    uint64_t pr_maxsize;     // largest file size; 0 = no limit
    int pr_hdrsize;
    uint32_t pr_flags;
    uint32_t pr_xhdflags;    // f_xflags every member from the file system starts with
    uint32_t pr_xhmask;      // f_xflags the extended headers may carry
    char pr_fillc;           // '0' or ' '
    char pr_xc;              // typeflag of a per-file extended header
    char pr_pad;             // cpio alignment mask: 0, 1 or 3
    uint32_t pr_diffmask;    // diff items the format cannot carry
    uint32_t pr_nflags;
    int pr_maxnamelen;
    int pr_maxlnamelen;
    int pr_maxsname;
    int pr_maxslname;
    int pr_maxprefix;
    int pr_sparse_in_hdr;
    unsigned char pr_xftypetab[32];     // non-zero: files of that type code may be archived
    unsigned char pr_typeflagtab[256];  // TF_VALID / TF_META per typeflag byte
};

// pr_flags
constexpr uint32_t PR_POSIX = 0x1;
constexpr uint32_t PR_VENDOR_TYPES = 0x2;
constexpr uint32_t PR_GNU_TYPES = 0x4;
constexpr uint32_t PR_CPIO = 0x8;
constexpr uint32_t PR_SPARSE = 0x10;
constexpr uint32_t PR_GNU_SPARSE_BUG = 0x20;
constexpr uint32_t PR_VOLHDR = 0x100;
constexpr uint32_t PR_XHDR = 0x200;
constexpr uint32_t PR_VENDOR_XHDR = 0x400;
constexpr uint32_t PR_BASE256 = 0x800;
constexpr uint32_t PR_MULTIVOL = 0x1000;
constexpr uint32_t PR_LINK_DATA = 0x2000;

// pr_nflags
constexpr uint32_t PR_PREFIX = 0x1;
constexpr uint32_t PR_PREFIX_REUSED = 0x2;
constexpr uint32_t PR_LONG_NAMES = 0x4;
constexpr uint32_t PR_DUMB_EOF = 0x10;

// pr_diffmask: the diff items a format cannot carry
constexpr uint32_t PR_DIFF_SPARSE = 0x8000;
constexpr uint32_t PR_DIFF_ATIME = 0x10000;
constexpr uint32_t PR_DIFF_CTIME = 0x40000;

// pr_typeflagtab
constexpr unsigned char TF_VALID = 0x1;
constexpr unsigned char TF_META = 0x2;

// The properties of a header type (its absolute value; a code with no entry
// gets those of types 0 to 3). With -dump (at the time of call) a format
// may archive more file types.
const Props& props_for(int type);

// Makes props_for(type) the global record; warns about a code with no
// entry, and with -debug prints the result.
void set_props(int type);

// The record in force, and the type it was set for (as given, sign kept).
const Props& props();
int props_type();

// The record in force on standard error.
void print_props();

}  // namespace trov
