/*
 * Carries out the medium calls as plain system calls on a local descriptor and sorts an open
 * descriptor by its file type. One constant table is shared, so its address also tells whether a
 * medium is local.
 */
#include "io/medium.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trov {
namespace {

ssize_t local_read(int fd, char* buf, size_t count) {
    ssize_t n;
    do n = ::read(fd, buf, count);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t local_write(int fd, const char* buf, size_t count) {
    ssize_t n;
    // Only an interrupted call is repeated; a short count goes back to the caller as it is.
    do n = ::write(fd, buf, count);
    while (n < 0 && errno == EINTR);
    return n;
}

int local_close(int fd) { return ::close(fd); }

int local_tape_op(int fd, int op, int count) {
    struct mtop request {};
    request.mt_op = static_cast<short>(op);
    request.mt_count = count;
    return ::ioctl(fd, MTIOCTOP, &request);
}

int64_t local_seek(int fd, int64_t offset, int origin) {
    return ::lseek(fd, static_cast<off_t>(offset), origin);
}

const MediumOps g_local = {local_read, local_write, local_close, local_tape_op, local_seek};

}  // namespace

const MediumOps& local_medium_ops() { return g_local; }

int tape_op_nop() { return MTNOP; }
int tape_op_bsr() { return MTBSR; }

MediumIdentity identify_medium(int fd) {
    MediumIdentity id;
    struct stat st;
    // The fstat result comes first: after a failure st holds no mode to test.
    if (::fstat(fd, &st) < 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        id.dev = id.ino = -1;
    } else if (S_ISREG(st.st_mode)) {
        id.dev = static_cast<int64_t>(st.st_dev);
        id.ino = static_cast<int64_t>(st.st_ino);
        id.is_file = true;
    } else if (!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) {
        // Character and block devices skip this and keep the defaults, 0 and 0.
        id.dev = id.ino = -1;
    }
    return id;
}

}  // namespace trov
