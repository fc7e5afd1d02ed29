// The tar control block: one 512-byte header exactly as it stands in an
// archive. Every layout repeats the 257 bytes all variants share, so the
// shared fields may be read through any member of the union.
#pragma once
#include <cstddef>

namespace trov {

constexpr std::size_t TCB_SIZE = 512;

// Shared part: name, mode, uid, gid, size, mtime, chksum, typeflag, link name.
#define TROV_TCB_COMMON          \
    char t_name[100];            \
    char t_mode[8];              \
    char t_uid[8];               \
    char t_gid[8];               \
    char t_size[12];             \
    char t_mtime[12];            \
    char t_chksum[8];            \
    char t_typeflag;             \
    char t_linkname[100]

struct SparseEntry {
    char t_offset[12];
    char t_numbytes[12];
};

// v7 and BSD tar.
struct OldTarHeader {
    TROV_TCB_COMMON;
    char t_pad[255];
};

// POSIX ustar, pax, suntar.
struct UstarHeader {
    TROV_TCB_COMMON;
    char t_magic[6];
    char t_version[2];
    char t_uname[32];
    char t_gname[32];
    char t_devmajor[8];
    char t_devminor[8];
    char t_prefix[155];
    char t_pad[12];
};

// xtrov, xustar, exustar.
struct XtrovHeader {
    TROV_TCB_COMMON;
    char t_magic[6];
    char t_version[2];
    char t_uname[32];
    char t_gname[32];
    char t_devmajor[8];
    char t_devminor[8];
    char t_prefix[131];  // at most 130 bytes; byte 475 is NUL
    char t_atime[12];
    char t_ctime[12];
    char t_pad[8];
    char t_xmagic[4];  // "tar" only in xtrov
};

// Sparse ('S') and continuation ('M') members of the xtrov family.
struct XtrovSparseHeader {
    TROV_TCB_COMMON;
    char t_magic[6];
    char t_version[2];
    char t_uname[32];
    char t_gname[32];
    char t_devmajor[8];
    char t_devminor[8];
    char t_prefix[10];
    char t_isextended;
    SparseEntry t_sp[4];
    char t_realsize[12];
    char t_offset[12];  // terminated by the blank in byte 475
    char t_atime[12];
    char t_ctime[12];
    char t_pad[8];
    char t_xmagic[4];
};

// The old trov format (header type 4).
struct TrovHeader {
    TROV_TCB_COMMON;
    char t_vers;
    char t_filetype[8];
    char t_type[12];
    char t_rdev[11];
    char t_devminorbits;
    char t_atime[12];
    char t_ctime[12];
    char t_uname[16];
    char t_gname[15];
    char t_prefix[155];
    char t_pad[8];
    char t_xmagic[4];
};

// Sparse and continuation members of the old trov format.
struct TrovSparseHeader {
    TROV_TCB_COMMON;
    char t_vers;
    char t_filetype[8];
    char t_type[12];
    char t_rdev[11];
    char t_devminorbits;
    char t_atime[12];
    char t_ctime[12];
    char t_uname[16];
    char t_gname[15];
    char t_prefix[10];
    char t_isextended;
    SparseEntry t_sp[4];
    char t_realsize[12];
    char t_offset[12];
    char t_pad[32];
    char t_xmagic[4];
};

// GNU tar (header type 5).
struct GnuHeader {
    TROV_TCB_COMMON;
    char t_magic[8];  // "ustar  " and a NUL
    char t_uname[32];
    char t_gname[32];
    char t_devmajor[8];
    char t_devminor[8];
    char t_atime[12];
    char t_ctime[12];
    char t_offset[12];
    char t_pad[5];
    SparseEntry t_sp[4];
    char t_isextended;
    char t_realsize[12];
    char t_pad2[17];
};

#undef TROV_TCB_COMMON

// A block of further sparse entries following a sparse header.
constexpr int SPARSE_EXT_ENTRIES = 21;
struct SparseExtBlock {
    SparseEntry t_sp[SPARSE_EXT_ENTRIES];
    char t_isextended;
    char t_pad[7];
};

union TCB {
    char t_block[TCB_SIZE];
    OldTarHeader v7;
    UstarHeader ustar;
    XtrovHeader xtrov;
    XtrovSparseHeader xtrov_sp;
    TrovHeader trov;
    TrovSparseHeader trov_sp;
    GnuHeader gnu;
    SparseExtBlock ext;
};

static_assert(sizeof(TCB) == 512);
static_assert(sizeof(OldTarHeader) == 512 && sizeof(UstarHeader) == 512);
static_assert(sizeof(XtrovHeader) == 512 && sizeof(XtrovSparseHeader) == 512);
static_assert(sizeof(TrovHeader) == 512 && sizeof(TrovSparseHeader) == 512);
static_assert(sizeof(GnuHeader) == 512 && sizeof(SparseExtBlock) == 512);

// Marks in the magic fields.
inline constexpr char USTAR_MAGIC[] = "ustar";      // with its NUL: 6 bytes
inline constexpr char USTAR_VERSION[] = "00";       // 2 bytes, no NUL
inline constexpr char GNU_MAGIC[] = "ustar  ";      // with its NUL: 8 bytes
inline constexpr char XTROV_MAGIC[] = "tar";        // with its NUL: 4 bytes

// A SunOS 4 "bar" volume: 'V' at offset 65, checksum at offset 48.
constexpr std::size_t BAR_VOLHDR_OFFSET = 65;

}  // namespace trov
