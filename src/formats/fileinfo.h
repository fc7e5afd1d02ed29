// The in-memory file information record every operation works on. It is
// independent of the archive format; cleared to zero bytes before use. The
// strings it points to belong to whoever filled it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace trov {

union TCB;

// Seconds since the epoch and nanoseconds (0..999999999).
struct FileTime {
    int64_t sec;
    int32_t nsec;
};

// One extended attribute; an entry with a null name ends the array.
struct Xattr {
    const char* name;
    const char* value;
    std::size_t value_len;
};

// Capacity of the f_name / f_lname buffers a caller provides (plus a NUL):
// the Linux path limit.
constexpr std::size_t MAX_NAME_LEN = 4096;

struct FileInfo {
    TCB* f_tcb;
    char* f_sname;     // name in the file system while creating
    char* f_name;      // member name in the archive
    uint32_t f_namelen;
    char* f_lname;     // link target
    uint32_t f_lnamelen;
    const char* f_uname;  // may point into a TCB: bounded by f_umaxlen, not NUL
    uint32_t f_umaxlen;
    const char* f_gname;
    uint32_t f_gmaxlen;
    char* f_dir;        // directory content list (dumps)
    uint64_t* f_dirinos;
    int f_dirlen;
    int f_dirents;
    uint32_t f_dev;
    uint64_t f_ino;
    uint16_t f_nlink;
    int f_mode;
    uint32_t f_uid;
    uint32_t f_gid;
    int64_t f_size;        // real size (with holes for sparse files)
    int64_t f_rsize;       // data bytes following the header
    int64_t f_contoffset;  // where a continuation's data starts in the file
    int64_t f_xsize;       // archive size that did not fit f_rsize
    uint32_t f_flags;
    uint32_t f_xflags;
    uint32_t f_xftype;
    uint32_t f_rxftype;
    uint32_t f_filetype;
    char f_typeflag;
    int f_type;         // S_IFMT bits
    uint32_t f_rdev;    // composed with the platform's makedev()
    uint32_t f_rdevmaj;
    uint32_t f_rdevmin;
    FileTime f_atime;
    FileTime f_mtime;
    FileTime f_ctime;
    uint32_t f_fflags;
    uint32_t f_sum;  // crc cpio: the check of a regular file's data
    const char* f_acl_access;
    const char* f_acl_default;
    Xattr* f_xattr;
    int f_os2attr;
    void* f_os2ea;
};

// f_flags
constexpr uint32_t F_LONGNAME = 0x1;
constexpr uint32_t F_LONGLINK = 0x2;
constexpr uint32_t F_SPLIT_NAME = 0x4;
constexpr uint32_t F_HAS_NAME = 0x8;
constexpr uint32_t F_SPARSE = 0x10;
constexpr uint32_t F_TCB_BUF = 0x20;
constexpr uint32_t F_ADDSLASH = 0x40;
constexpr uint32_t F_NODUMP = 0x100;
// A name or link target from an extended header did not fit: the header's
// own field is not the member's name, so the member is skipped.
constexpr uint32_t F_BAD_NAME = 0x800;
constexpr uint32_t F_BAD_LINKNAME = 0x80;
// 0x200 and 0x400 belong to hard-link tracking and the cpio conversion.
constexpr uint32_t F_BAD_SIZE = 0x1000;
constexpr uint32_t F_BAD_META = 0x2000;
constexpr uint32_t F_BAD_UID = 0x4000;
constexpr uint32_t F_BAD_GID = 0x8000;
// The header left the access or change time empty (GNU tar's gnu format):
// taken as the modification time, and never compared with the disk's.
constexpr uint32_t F_NO_ATIME = 0x10000;
constexpr uint32_t F_NO_CTIME = 0x20000;
// crc cpio: f_sum is the check the member's data must give when read.
constexpr uint32_t F_CHECK_SUM = 0x40000;

// f_xflags: fields carried by POSIX.1-2001 extended header records.
constexpr uint32_t XF_ATIME = 0x1;
constexpr uint32_t XF_CTIME = 0x2;
constexpr uint32_t XF_MTIME = 0x4;
constexpr uint32_t XF_UID = 0x10;
constexpr uint32_t XF_UNAME = 0x20;
constexpr uint32_t XF_GID = 0x40;
constexpr uint32_t XF_GNAME = 0x80;
constexpr uint32_t XF_PATH = 0x100;
constexpr uint32_t XF_LINKPATH = 0x200;
constexpr uint32_t XF_SIZE = 0x400;
constexpr uint32_t XF_DEVMAJOR = 0x1000;
constexpr uint32_t XF_DEVMINOR = 0x2000;
constexpr uint32_t XF_ACL_ACCESS = 0x4000;
constexpr uint32_t XF_ACL_DEFAULT = 0x8000;
constexpr uint32_t XF_FFLAGS = 0x10000;
constexpr uint32_t XF_REALSIZE = 0x20000;
constexpr uint32_t XF_OFFSET = 0x40000;
constexpr uint32_t XF_XATTR = 0x80000;
constexpr uint32_t XF_NOTIME = 0x10000000;

// The reset done before a header is converted into the record: names, ids
// of extended-header fields and flags (except F_HAS_NAME) are cleared and
// both type codes become "not set".
void reset_info(FileInfo& info);

// Every field from f_name to f_fflags on standard error, one line each.
void dump_info(const FileInfo& info);

}  // namespace trov
