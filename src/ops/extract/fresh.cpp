// New regular files: created exclusively, and what they are known to get.
//
// On the file systems that follow POSIX to the letter a new file has the
// mode it was created with less the umask, and the creator's owner and
// group, unless its directory hands down a default ACL (then the ACL
// decides the mode) or its own group (set-group-ID, or a grpid mount: with
// the directory in the creator's group that is the same group). Where all
// of this holds for a directory, the metadata of its new files needs no
// look at them: set_modes_fd leaves out changes to what they already have.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "fs/beneath.h"
#include "ops/extract/extract.h"
#include "ops/extract/parts.h"

namespace trov {
namespace {

constexpr long XFS_MAGIC = 0x58465342;
constexpr long F2FS_MAGIC = 0xF2F52010;

bool posix_file_system(long type) {
    return type == EXT4_SUPER_MAGIC || type == XFS_MAGIC || type == BTRFS_SUPER_MAGIC || type == TMPFS_MAGIC ||
           type == F2FS_MAGIC;
}

// The directories learnt about last: the resolution's shared descriptor
// (kept alive so that the key stays unique), or the extraction directory
// itself.
struct DirFacts {
    std::shared_ptr<UniqueFd> dir;
    int dirfd = -1;
    bool plain = false;
};
constexpr int KEPT = 8;
DirFacts g_dirs[KEPT];
int g_next = 0;
uid_t g_uid = 0;
gid_t g_gid = 0;

bool default_acl_free(int dirfd) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", dirfd);
    if (getxattr(path, "system.posix_acl_default", nullptr, 0) >= 0) return false;
    return errno == ENODATA || errno == EOPNOTSUPP;
}

bool plain_dir(int dirfd) {
    struct statfs fs;
    struct stat st;
    if (fstatfs(dirfd, &fs) != 0 || !posix_file_system(static_cast<long>(fs.f_type))) return false;
    if (fstat(dirfd, &st) != 0 || st.st_gid != g_gid) return false;
    return default_acl_free(dirfd);
}

bool plain(const BeneathPath& where) {
    for (const DirFacts& d : g_dirs)
        if (d.dirfd == where.dirfd && d.dir == where.owned) return d.plain;
    DirFacts& d = g_dirs[g_next];
    g_next = (g_next + 1) % KEPT;
    d.dir = where.owned;
    d.dirfd = where.dirfd;
    d.plain = plain_dir(where.dirfd);
    return d.plain;
}

}  // namespace

NewFile open_new_file(const FileInfo& info) {
    NewFile file;
    BeneathPath where;
    if (resolve_beneath(info.f_name, where) != 0) return file;
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    mode_t mode = static_cast<mode_t>(info.f_mode & extraction_dirmode());
    file.fd = openat(where.dirfd, where.name, flags, mode);
    if (file.fd < 0 || !plain(where)) return file;
    file.known = true;
    file.state.st_mode = S_IFREG | (mode & ~extraction_umask());
    file.state.st_uid = g_uid;
    file.state.st_gid = g_gid;
    return file;
}

void forget_new_file_dirs() {
    for (DirFacts& d : g_dirs) d = DirFacts{};
    g_uid = geteuid();
    g_gid = getegid();
}

}  // namespace trov
