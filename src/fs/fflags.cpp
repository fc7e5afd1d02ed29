/*
 * Reads and writes inode flags through a short-lived descriptor, on which the flag ioctls work.
 * Both directions go through get_fd, which turns "this file system has no flags" into the value 0,
 * and writing merges the wanted bits into what is there now.
 */
#include "fs/fflags.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "formats/props.h"


namespace trov {
namespace {

constexpr uint32_t SETTABLE = FS_APPEND_FL | FS_IMMUTABLE_FL | FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL |
                              FS_DIRSYNC_FL | FS_COMPR_FL | FS_NOCOMP_FL | FS_NOCOW_FL | FS_SECRM_FL |
                              FS_UNRM_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_TOPDIR_FL |
                              FS_PROJINHERIT_FL;

// No flags here at all, as opposed to a failure.
bool no_flags(int err) { return err == ENOTTY || err == ENOTSUP || err == EINVAL || err == ENOSYS; }

// Regular files and directories only: opening a device or FIFO to ask
// could rewind a tape or block.
int open_for_flags(const char* path) {
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open; O_NOFOLLOW makes a symbolic
    // link fail with ELOOP.
    return open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
}

bool get_fd(int fd, uint32_t* flags) {
    int v = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &v) != 0) {
        if (!no_flags(errno)) return false;
        v = 0;
    }
    *flags = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

uint32_t settable_fflags() { return SETTABLE; }

bool read_fflags(const char* path, int mode_type, uint32_t* flags) {
    *flags = 0;
    if ((mode_type & S_IFMT) != S_IFREG && (mode_type & S_IFMT) != S_IFDIR) return true;
    int fd = open_for_flags(path);
    if (fd < 0) return false;
    bool ok = get_fd(fd, flags);
    int err = errno;
    close(fd);
    errno = err;
    return ok;
}

// A failed read counts as no flags and is not reported from here.
void get_file_fflags(const char* path, FileInfo& info) {
    uint32_t flags = 0;
    if (!read_fflags(path, info.f_type, &flags)) flags = 0;
    info.f_fflags = flags;
    // Bits the file system keeps for itself (extents ...) have no name to carry.
    if ((flags & SETTABLE) && (props().pr_xhmask & XF_FFLAGS)) info.f_xflags |= XF_FFLAGS;
    if (flags & FS_NODUMP_FL) info.f_flags |= F_NODUMP;
}

bool write_fflags_fd(int fd, uint32_t flags) {
    uint32_t now = 0;
    if (!get_fd(fd, &now)) return false;
    // Settable bits are replaced as a set, so one missing from flags is cleared, while all other
    // bits keep their current value. With nodump and extents set now and only immutable wanted,
    // the result is immutable and extents.
    int v = static_cast<int>((now & ~SETTABLE) | (flags & SETTABLE));
    // Without a difference no ioctl is made, so writing 0 succeeds where flags are unsupported.
    if (static_cast<uint32_t>(v) == now) return true;
    return ioctl(fd, FS_IOC_SETFLAGS, &v) == 0;
}

bool write_fflags(const char* path, uint32_t flags) {
    int fd = open_for_flags(path);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // Other file types succeed only when no settable flag is asked for.
        ok = (flags & SETTABLE) == 0;
        if (!ok) errno = ENOTSUP;
    } else if (ok) {
        ok = write_fflags_fd(fd, flags);
    }
    int err = errno;
    close(fd);
    errno = err;
    return ok;
}

}  // namespace trov
