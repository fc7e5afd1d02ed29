// Regular files: opening the member's file and writing its data.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include "base/errctl.h"
#include "base/messages.h"
#include "base/settings.h"
#include "stream/data_loop.h"
#include "formats/filetypes.h"
#include "fs/beneath.h"
#include "fs/metadata.h"
#include "io/buffer.h"
#include "ops/extract/extract.h"
#include "ops/extract/parts.h"
#include "ops/extract/remove.h"
#include "ops/extract/sparse_write.h"
#include "ops/extract/sync_batch.h"

namespace trov {
namespace {

// A large file's data is written back while the rest is still coming, so
// that its sync does not wait for all of it.
constexpr int64_t WRITEBACK_STEP = int64_t{8} << 20;

struct Sink {
    int fd;
    bool failed;
    int64_t written = 0;
    int64_t started = 0;  // written back from here on only by the sync
};

// After the first failed write the rest of the data is still consumed from
// the archive, but no longer written.
int64_t write_piece(void* context, char* data, int64_t count) {
    Sink& sink = *static_cast<Sink*>(context);
    if (sink.failed) return count;
    int64_t done = 0;
    if (!write_all(sink.fd, data, count, &done)) sink.failed = true;
    sink.written += done;
    if (sink.written - sink.started >= WRITEBACK_STEP) {
        start_writeback(sink.fd, sink.started, sink.written - sink.started);
        sink.started = sink.written;
    }
    return done;
}

// The object in the way is a symbolic link: it is replaced, never followed
// and never truncated through.
bool remove_link_in_way(const BeneathPath& where) {
    struct stat st;
    if (fstatat(where.dirfd, where.name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return false;
    return unlink_beneath(where, 0) == 0;
}

struct InodeHash {
    size_t operator()(const std::pair<dev_t, ino_t>& k) const { return std::hash<ino_t>()(k.second) ^ k.first; }
};
// The inodes whose name was unlinked while they kept other names.
std::unordered_set<std::pair<dev_t, ino_t>, InodeHash> g_replaced;

// A regular file in the way whose content is replaced anyway is unlinked
// instead of truncated where truncating would reach further: through its
// other names (a snapshot made with cp -al), or into a running program.
bool unlink_file_in_way(const BeneathPath& where, const struct stat& st, bool busy) {
    if (!S_ISREG(st.st_mode) || (!busy && st.st_nlink < 2) || unlink_beneath(where, 0) != 0) return false;
    if (st.st_nlink > 1) g_replaced.insert({st.st_dev, st.st_ino});
    return true;
}

// One open of the member's file: 0 (fd set), the system error or ESCAPES.
// O_NONBLOCK keeps a FIFO in the way without a reader from hanging the run.
int try_open(const FileInfo& info, int& fd) {
    BeneathPath where;
    if (int err = resolve_beneath(info.f_name, where)) return err == EXDEV ? ESCAPES : err;
    constexpr int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    mode_t mode = static_cast<mode_t>(info.f_mode & extraction_dirmode());
    struct stat st;
    bool in_way = fstatat(where.dirfd, where.name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (in_way) unlink_file_in_way(where, st, false);
    fd = openat(where.dirfd, where.name, flags, mode);
    if (fd < 0 && errno == ELOOP && remove_link_in_way(where)) fd = openat(where.dirfd, where.name, flags, mode);
    if (fd < 0 && errno == ETXTBSY && in_way && unlink_file_in_way(where, st, true))
        fd = openat(where.dirfd, where.name, flags, mode);
    if (fd < 0) return errno;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A file written over in place keeps its mode unless the member's is
    // restored: it gets the one it would have been created with, or a
    // private member would stay readable by all.
    if (in_way && S_ISREG(st.st_mode) && !settings().extraction.restore_permissions) fchmod(fd, mode);
    return 0;
}

int open_member(const FileInfo& info, int& fd) {
    int err = try_open(info, fd);
    if (err == ENOENT && make_parents(info.f_name, err)) err = try_open(info, fd);
    if ((err == EACCES || err == EEXIST || err == EISDIR || err == ENXIO) && remove_in_way(info.f_name))
        err = try_open(info, fd);
    return err;
}

bool regular_output(int fd) {
    struct stat st;
    return !settings().extraction.to_stdout && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Sparse members and -force-hole leave holes where the output allows them.
int write_data(int fd, FileInfo& info, Sink& sink) {
    if (info.f_xftype == XT_SPARSE)
        return extract_sparse(fd, info,
                              settings().extraction.to_stdout ? SparseOutput::STDOUT
                              : regular_output(fd)            ? SparseOutput::OWN_FILE
                                                              : SparseOutput::STREAM);
    if (settings().extraction.force_hole && regular_output(fd)) return write_with_holes(fd, info);
    return extract_data(info, write_piece, &sink, 0, "writing");
}

// A run that exits while a file's data is being written (the creating
// partner of a copy died, a fatal error) leaves that file with old times,
// so that a later run replaces it, and says so.
const char* g_partial = nullptr;  // the member's name, valid while it is written

void leave_partial_file(int, void*) {
    if (!g_partial) return;
    const char* name = g_partial;
    g_partial = nullptr;
    clear_times(name);
    warn_code(-1, "File '%s' is incomplete.\n", name);
}

struct PartialWhileWriting {
    explicit PartialWhileWriting(const char* name) {
        static bool registered = false;
        if (!registered) registered = add_exit_handler(leave_partial_file, nullptr) == 0;
        g_partial = name;
    }
    ~PartialWhileWriting() { g_partial = nullptr; }
    PartialWhileWriting(const PartialWhileWriting&) = delete;
    PartialWhileWriting& operator=(const PartialWhileWriting&) = delete;
};

int write_data_marked(int fd, FileInfo& info, Sink& sink) {
    if (settings().extraction.to_stdout) return write_data(fd, info, sink);
    PartialWhileWriting partial(info.f_name);
    return write_data(fd, info, sink);
}

// write_file; fresh and known as for set_modes_fd.
bool write_member(int fd, FileInfo& info, bool fresh, const struct stat* known) {
    const Settings& s = settings();
    Sink sink{fd, false};
    int result = write_data_marked(fd, info, sink);
    if (result < 0) {
        if (!s.extraction.to_stdout) clear_times(info.f_name);
        fatal_cannot_recover(EXIT_USAGE);
    }
    if (s.extraction.to_stdout) return result == 1;

    struct stat st;
    if (result == 1 && !s.extraction.no_fsync && sync_batch_accepts(fd, st)) {
        // The metadata first, so that the batch's sync covers it too; the
        // file is reported once that sync is done.
        set_modes_fd(fd, info, fresh, known);
        sync_batch_add(fd, info.f_name, st);
        return true;
    }
    int err = s.extraction.no_fsync ? 0 : sync_descriptor(fd);
    // The metadata goes to the descriptor, which is the file written.
    if (result == 1 && err == 0) set_modes_fd(fd, info, fresh, known);
    if (close(fd) != 0 && err == 0) err = errno;
    if (result == 1 && err == 0) return true;
    // Old times make a later update run see the partial file as out of date.
    clear_times(info.f_name);
    if (result == 1) report_problem(ErrorCondition::WRITE, info.f_name, err, "Error %s '%s'.\n", "writing", info.f_name);
    return false;
}

}  // namespace

bool write_all(int fd, const char* data, int64_t count, int64_t* done) {
    *done = 0;
    while (*done < count) {
        ssize_t n = write(fd, data + *done, static_cast<size_t>(count - *done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        *done += n;
    }
    return true;
}

bool unlink_other_name_of_replaced(const char* name) {
    if (g_replaced.empty()) return false;
    BeneathPath where;
    struct stat st;
    if (resolve_beneath(name, where) != 0 || fstatat(where.dirfd, where.name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || !g_replaced.count({st.st_dev, st.st_ino}))
        return false;
    return unlink_beneath(where, 0) == 0;
}

bool create_file(FileInfo& info) {
    const Settings& s = settings();
    if (s.metadata.meta) {
        void_file(info);
        return true;
    }
    if (s.extraction.to_stdout) return write_file(STDOUT_FILENO, info);
    int fd = -1;
    int err = open_member(info, fd);
    if (err != 0) {
        if (err == ESCAPES)
            report_escape(info);
        else
            report_problem(ErrorCondition::OPEN, info.f_name, err, "Cannot create '%s'.\n", info.f_name);
        void_file(info);
        return false;
    }
    return write_file(fd, info);
}

bool write_file(int fd, FileInfo& info) { return write_member(fd, info, false, nullptr); }

bool write_new_file(const NewFile& file, FileInfo& info) {
    return write_member(file.fd, info, true, file.known ? &file.state : nullptr);
}

}  // namespace trov
