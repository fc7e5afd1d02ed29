// Examining files: stat results into a FileInfo, and the identity checks.
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/messages.h"
#include "base/settings.h"
#include "formats/filetypes.h"
#include "formats/props.h"
#include "fs/fflags.h"
#include "fs/metadata.h"

namespace trov {
namespace {

constexpr int WALK_FOLLOW_ALL = 0x20;  // the walk flag -pax-L sets
constexpr int S_IFWHT_BITS = 0160000;

// -1 means no device has been recorded yet. fill_from_stat then stores the device of the next
// object it describes and leaves it alone afterwards, so passing -1 to set_current_device makes it
// record afresh.
int64_t g_current_dev = -1;
bool g_plain_lookup = false;
ArchiveIdentity g_archive;

// A nanosecond part outside 0..999999999 is replaced by zero with a warning, while the seconds are
// kept. That range also makes the cast to 32 bits lossless. The path serves the message alone,
// with an empty string when neither name is set.
FileTime checked_time(const char* which, int64_t sec, long nsec, const FileInfo& info) {
    if (nsec < 0 || nsec > 999999999) {
        const char* path = info.f_sname ? info.f_sname : info.f_name ? info.f_name : "";
        warn_code(-1, "Bad '%s' nanosecond value %ld for '%s'.\n", which, nsec, path);
        nsec = 0;
    }
    return FileTime{sec, static_cast<int32_t>(nsec)};
}

// fill_from_stat copies the device numbers for every type, so map_type has to run after it to wipe
// them for the types that carry none.
void clear_devices(FileInfo& info) {
    info.f_rdev = 0;
    info.f_rdevmaj = 0;
    info.f_rdevmin = 0;
}

// The file type bits: class, type code and what each type carries.
void map_type(const struct stat& st, FileInfo& info) {
    uint32_t code;
    switch (st.st_mode & S_IFMT) {
    case S_IFIFO: code = XT_FIFO, clear_devices(info); break;
    case S_IFCHR: code = XT_CHR; break;
    case S_IFDIR:
        code = XT_DIR, clear_devices(info);
        info.f_dir = nullptr;
        info.f_dirinos = nullptr;
        info.f_dirlen = 0;
        info.f_dirents = 0;
        break;
    case S_IFBLK: code = XT_BLK; break;
    case S_IFREG:
        code = XT_FILE, clear_devices(info);
        // Only a regular file gets a size. fill_from_stat has set it to zero for the others, so
        // the st_size of a link or directory is not taken over.
        info.f_size = info.f_rsize = st.st_size;
        break;
    case S_IFLNK: code = XT_SLINK, clear_devices(info); break;
    case S_IFSOCK: code = XT_SOCK; break;
    case S_IFWHT_BITS: code = XT_WHT; break;
    case 0: code = XT_NONE; break;
    default: code = XT_BAD; break;
    }
    info.f_xftype = info.f_rxftype = code;
    switch (code) {
    case XT_DIR: info.f_filetype = F_DIR; break;
    case XT_FILE: info.f_filetype = F_FILE; break;
    case XT_SLINK: info.f_filetype = F_SLINK; break;
    default: info.f_filetype = F_SPECIAL; break;
    }
}

// Overwrites what an earlier object left in info, so one FileInfo can be filled repeatedly. The
// names are the exception: f_sname and f_name must be set beforehand, because the time warnings
// and get_fflags read them.
void fill_from_stat(const struct stat& st, FileInfo& info) {
    info.f_uname = nullptr;
    info.f_umaxlen = 0;
    info.f_gname = nullptr;
    info.f_gmaxlen = 0;
    info.f_dev = static_cast<uint32_t>(st.st_dev);
    if (g_current_dev == -1) g_current_dev = static_cast<int64_t>(st.st_dev);
    info.f_ino = st.st_ino;
    // Saturates instead of wrapping: 70000 links become 65535, where a bare cast would give 4464.
    info.f_nlink = st.st_nlink > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(st.st_nlink);
    info.f_mode = static_cast<int>(st.st_mode & 07777);
    info.f_uid = st.st_uid;
    info.f_gid = st.st_gid;
    info.f_size = info.f_rsize = info.f_contoffset = 0;
    info.f_flags = 0;
    info.f_typeflag = 0;
    // Assigned before get_fflags runs below, since that call sets a bit of its own that a later
    // assignment would wipe out.
    info.f_xflags = props().pr_xhdflags;
    // Together with f_mode this splits st_mode: 0100644 gives f_mode 0644 and f_type 0100000.
    info.f_type = static_cast<int>(st.st_mode & ~07777);
    info.f_rdev = static_cast<uint32_t>(st.st_rdev);
    info.f_rdevmaj = rdev_major(st.st_rdev);
    info.f_rdevmin = rdev_minor(st.st_rdev);
    info.f_atime = checked_time("atime", st.st_atim.tv_sec, st.st_atim.tv_nsec, info);
    info.f_mtime = checked_time("mtime", st.st_mtim.tv_sec, st.st_mtim.tv_nsec, info);
    info.f_ctime = checked_time("ctime", st.st_ctim.tv_sec, st.st_ctim.tv_nsec, info);
    info.f_fflags = 0;
    // Sets the fflags bit itself, where the format can carry the flags.
    if (settings().metadata.xfflags) get_fflags(info.f_sname, info);
    map_type(st, info);
}

template <typename Call>
int retry_eintr(Call call) {
    int r;
    do r = call();
    while (r < 0 && errno == EINTR);
    return r;
}

bool examine(const char* path, FileInfo& info, bool follow_all) {
    // Set before the first system call, so a failed lookup does not leave the type of an earlier
    // object behind.
    info.f_filetype = static_cast<uint32_t>(-1);
    struct stat st;
    int r;
    if (follow_all) {
        r = retry_eintr([&] { return stat(path, &st); });
        // A dangling link is archived as the link.
        if (r < 0 && errno == ENOENT) r = retry_eintr([&] { return lstat(path, &st); });
    } else if (settings().selection.follow_symlinks) {
        // There is no fallback to lstat here: a dangling link fails with ENOENT and the lookup
        // returns false.
        r = retry_eintr([&] { return stat(path, &st); });
    } else {
        r = retry_eintr([&] { return lstat(path, &st); });
    }
    if (r < 0) return false;
    // The pointer is stored, not the text, so path must stay valid as long as info is used. It is
    // set before stat_to_info, which needs f_sname for its second look at a link.
    info.f_name = info.f_sname = const_cast<char*>(path);
    info.f_namelen = static_cast<uint32_t>(std::strlen(path));
    return stat_to_info(st, info);
}

}  // namespace

uint32_t rdev_major(uint64_t rdev) { return major(static_cast<dev_t>(rdev)); }
uint32_t rdev_minor(uint64_t rdev) { return minor(static_cast<dev_t>(rdev)); }

int64_t current_device() { return g_current_dev; }
void set_current_device(int64_t dev) { g_current_dev = dev; }

bool stat_to_info(const struct stat& st, FileInfo& info) {
    fill_from_stat(st, info);
    const struct stat* used = &st;
    struct stat again;
    const Props& p = props();
    // The bound is tested first because the type code is the index into the table. Without f_sname
    // there is no path to look at again, and the first description stands.
    if (info.f_xftype < XT_COUNT && p.pr_xftypetab[info.f_xftype] == 0 && info.f_sname) {
        // A followed link to something the format cannot store: describe the link.
        if (lstat(info.f_sname, &again) != 0) return false;
        // Fills all fields again from the link itself. The new type is not checked against the
        // table, so a true result does not promise that the format can store the object.
        fill_from_stat(again, info);
        used = &again;
    }
    // The block count must come from the same stat result as the size, hence the pointer. One
    // extra block of slack keeps small files out: 300 bytes with 0 blocks stay below 512, while
    // 1048576 bytes with 8 blocks exceed 4608 and are marked sparse.
    if (info.f_size > 512 * static_cast<int64_t>(used->st_blocks) + 512) info.f_flags |= F_SPARSE;
    return true;
}

bool get_info(const char* path, FileInfo& info) {
    return examine(path, info, (settings().selection.walk_flags & WALK_FOLLOW_ALL) != 0);
}

bool get_info_following(const char* path, FileInfo& info) { return examine(path, info, true); }

bool get_info_plain(const char* path, FileInfo& info) {
    // The former value is restored rather than false, so a nested call does not end the plain
    // lookup of its caller.
    bool saved = g_plain_lookup;
    g_plain_lookup = true;
    bool ok = get_info(path, info);
    g_plain_lookup = saved;
    return ok;
}

bool attribute_collection_allowed() { return !g_plain_lookup; }

void get_fflags(const char* path, FileInfo& info) { get_file_fflags(path, info); }
bool set_fflags(const char* path, const FileInfo& info) { return write_fflags(path, info.f_fflags); }
const char* fflags_to_text(uint32_t) { return ""; }
bool text_to_fflags(const char*, FileInfo& info) {
    info.f_fflags = 0;
    return true;
}

// The identity of an earlier archive is dropped first, even if fstat then fails. Only the device
// and inode of a regular file are recorded for is_archive to compare; a pipe or socket is entered
// as not known and matches nothing.
void note_archive_identity(int fd) {
    g_archive = ArchiveIdentity{};
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
        g_archive = ArchiveIdentity{static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino), true};
    } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || (st.st_mode & S_IFMT) == 0) {
        g_archive = ArchiveIdentity{-1, -1, false};
    }
}

const ArchiveIdentity& noted_archive_identity() { return g_archive; }

bool is_archive(const FileInfo& info) {
    // f_dev holds only the low 32 bits of the device number, so the noted one is cut the same way;
    // a wider number would otherwise never match.
    return g_archive.known && static_cast<uint32_t>(g_archive.dev) == info.f_dev &&
           static_cast<uint64_t>(g_archive.ino) == info.f_ino;
}

bool is_dev_null(const char* name) {
    if (name == nullptr) return false;
    struct stat st, null_st;
    // "-" stands for standard output. Device and inode are compared instead of names, and stat
    // follows links, so a link to /dev/null counts too.
    int r = std::strcmp(name, "-") == 0 ? fstat(STDOUT_FILENO, &st) : stat(name, &st);
    if (r != 0 || stat("/dev/null", &null_st) != 0) return false;
    return st.st_dev == null_st.st_dev && st.st_ino == null_st.st_ino;
}

}  // namespace trov
