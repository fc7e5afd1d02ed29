// File data into the archive buffer: read in place, in whole records, with
// exactly the size the header announced even when the file changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/archive_stats.h"
#include "base/errctl.h"
#include "base/settings.h"
#include "formats/cpio/cpio_codec.h"
#include "formats/header_types.h"
#include "formats/props.h"
#include "io/buffer.h"
#include "io/fifo/fifo.h"
#include "ops/create/create.h"

namespace trov {
namespace {

constexpr off_t SEQUENTIAL_HINT_SIZE = 256 * 1024;

bool cpio_format() { return (props().pr_flags & PR_CPIO) != 0; }

// Fills the piece up to `enough` bytes as far as the reader goes: short
// reads in the middle of a piece must not become zero padding inside the
// data. A first read may give up to `want` bytes (a grown file).
int64_t read_piece(DataReader reader, void* context, char* buf, int64_t want, int64_t enough) {
    int64_t got = 0;
    while (got < enough) {
        int64_t n = reader(context, buf + got, want - got);
        if (n < 0) return got > 0 ? got : n;
        if (n == 0) break;
        got += n;
    }
    return got;
}

bool grew_after_end(DataReader reader, void* context, const FileInfo& info) {
    if (reader != read_file_chunk || !context) return false;
    struct stat st;
    return fstat(*static_cast<int*>(context), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > info.f_size;
}

}  // namespace

void note_data_sum(FileInfo& info, int fd) {
    int type = props_type() < 0 ? -props_type() : props_type();
    if (type != H_CRC || fd < 0) return;
    static char buf[64 * 1024];
    uint32_t sum = 0;
    off_t at = 0;
    // The member ends at the examined size; what a writer adds meanwhile
    // is cut from the data and must stay out of its sum.
    while (at < info.f_size) {
        size_t want = static_cast<size_t>(std::min<int64_t>(sizeof buf, info.f_size - at));
        ssize_t n = pread(fd, buf, want, at);
        if (n < 0) {
            info.f_sum = 0xFFFFFFFF;
            return;
        }
        if (n == 0) break;
        sum = cpio_data_sum(sum, buf, n);
        at += n;
    }
    info.f_sum = sum;
}

int64_t read_file_chunk(void* context, char* buf, int64_t count) {
    int fd = *static_cast<int*>(context);
    for (int tries = 0;;) {
        ssize_t n = read(fd, buf, static_cast<size_t>(count));
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        // Some systems say EINVAL at the end of a file.
        if (errno != EINVAL || tries++ >= 100) return -1;
        int saved = errno;
        off_t at = lseek(fd, 0, SEEK_CUR);
        off_t end = lseek(fd, 0, SEEK_END);
        if (at < 0 || end < 0 || lseek(fd, at, SEEK_SET) < 0) {
            errno = saved;
            return -1;
        }
        if (at >= end) return 0;
        if (end - at < count) {
            count = end - at;
            continue;
        }
        errno = saved;
        return -1;
    }
}

int64_t null_reader(void*, char*, int64_t count) { return count; }

int open_for_archiving(const char* sname, FileInfo& info) {
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open(sname, flags | O_NOFOLLOW);
    // Examined through a symbolic link (-h, -pax-L): the identity check
    // below tells whether it still leads to the same file.
    if (fd < 0 && errno == ELOOP) fd = open(sname, flags);
    if (fd < 0) {
        int err = errno;
        // Removed since it was examined.
        if (report_problem(ErrorCondition::OPEN, info.f_name, err, "Cannot open '%s'.\n", info.f_name) && err == ENOENT)
            count_changed_file(Problem::open);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint32_t>(st.st_dev) != info.f_dev ||
        st.st_ino != info.f_ino) {
        report_problem(ErrorCondition::OPEN, info.f_name, -1, "'%s' changed after it was examined. Not dumped.\n",
                       info.f_name);
        close(fd);
        return -1;
    }
    // The default read-ahead already covers a small file in one go.
    if (st.st_size > SEQUENTIAL_HINT_SIZE) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

void copy_data_in(FileInfo& info, DataReader reader, void* context, int64_t piece_limit, const char* verb) {
    const bool tar = !cpio_format();
    int64_t size = info.f_rsize;
    publish_member_start(size);
    int64_t blocks = (size + 511) / 512;
    if (blocks == 0) return;
    int64_t limit = piece_limit > 0 ? piece_limit : buffer_transfer_size();
    int64_t left = size, done = 0;
    bool grew = false, failed = false;
    // A read short of its request on a regular file met the end: what an
    // examination after it would tell.
    bool met_end = false;
    int err = 0;
    while (blocks > 0 && !grew) {
        std::span<char> room = get_block_for_writing(tar ? 512 : 1);
        int64_t want = std::min<int64_t>(static_cast<int64_t>(room.size()), limit);
        want = tar ? std::max<int64_t>(std::min(want, blocks * 512) & ~int64_t{511}, 512) : std::min(want, left);
        int64_t got = read_piece(reader, context, room.data(), want, std::min(want, left));
        if (got <= 0) {
            failed = got < 0;
            err = errno;
            break;
        }
        if (got > left) {
            grew = true;
            got = left;
        }
        met_end = got < want;
        left -= got;
        done += got;
        publish_member_done(done);
        if (tar) {
            int64_t rounded = (got + 511) & ~int64_t{511};
            std::memset(room.data() + got, 0, static_cast<size_t>(rounded - got));
            advance_writing(rounded);
            blocks -= rounded / 512;
        } else {
            advance_writing(got);
            blocks = (left + 511) / 512;
        }
        if (left == 0) break;
    }
    bool simulated = reader == null_reader;
    if (failed) {
        report_problem(ErrorCondition::READ, info.f_name, err, "Error %s '%s'.\n", verb, info.f_name);
    } else if (!simulated && (left > 0 || grew || (!met_end && grew_after_end(reader, context, info)))) {
        bool more = left == 0;
        if (report_problem(more ? ErrorCondition::GROW : ErrorCondition::SHRINK, info.f_name, -1,
                           "'%s': file changed size (%s).\n", info.f_name, more ? "increased" : "shrunk") &&
            !more)
            count_changed_file(Problem::read_write);
    }
    if (tar) {
        if (blocks > 0) write_bytes(nullptr, blocks * 512);
    } else {
        if (left > 0) write_bytes(nullptr, left);
        int64_t pad = (-(size + ((info.f_flags & 0x1) ? props().pr_hdrsize : 0))) & props().pr_pad;
        if (pad > 0) write_bytes(nullptr, pad);
    }
}

}  // namespace trov
