#include "io/filters/filter.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>
#include <unistd.h>

#include "base/messages.h"
#include "base/settings.h"
#include "io/buffer.h"
#include "io/buffer_state.h"
#include "io/medium.h"

namespace trov {
namespace {

constexpr int EXIT_FILTER_FAILED = 255;

struct Filter {
    pid_t pid = -1;
    pid_t owner = -1;  // the process that forked it and may wait for it
    bool reading = false;
    bool handler_added = false;
    // A plain file created here, removed again when the program fails:
    // what it holds is cut short, and some formats do not show it.
    bool discard_on_failure = false;
    dev_t dev = 0;
    ino_t ino = 0;
};
Filter g_filter;

bool creating_archive() { return settings().derived.archive_access != ArchiveAccess::read; }

bool owned_here() { return g_filter.pid > 0 && g_filter.owner == ::getpid(); }

// The program run: the first word of a value split into words, or the
// whole value.
const char* program_file() {
    const std::vector<std::string>& words = settings().archive.compress_words;
    return words.empty() ? compression_program() : words[0].c_str();
}

// compress ends with 2 when its output is no smaller than its input; it
// wrote all of it.
bool compress_kept_size(int status) {
    if (g_filter.reading || WEXITSTATUS(status) != 2) return false;
    std::string_view program = program_file();
    size_t slash = program.rfind('/');
    return program.substr(slash == std::string_view::npos ? 0 : slash + 1) == "compress";
}

// Reading, we may stop before the program has written all: the pipe
// closed under it is our doing, not its failure.
bool failed(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status) != 0 && !compress_kept_size(status);
    return !(g_filter.reading && WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE);
}

void discard_archive() {
    if (!g_filter.discard_on_failure) return;
    g_filter.discard_on_failure = false;
    const BufferState& b = buffer_state();
    int dir = b.start_dir_fd >= 0 ? b.start_dir_fd : AT_FDCWD;
    struct stat st;
    if (::fstatat(dir, b.archive_name, &st, 0) != 0 || st.st_dev != g_filter.dev || st.st_ino != g_filter.ino) return;
    if (::unlinkat(dir, b.archive_name, 0) == 0) warn_code(-1, "Removed the incomplete archive '%s'.\n", b.archive_name);
}

void report(int status) {
    if (WIFSIGNALED(status))
        warn_code(-1, "Compress program '%s' died from signal %d.\n", compression_program(), WTERMSIG(status));
    else
        warn_code(-1, "Compress program '%s' exited with status %d.\n", compression_program(), WEXITSTATUS(status));
}

// Returns the status, or -1 when the filter is not ours or already waited for.
int reap(bool block) {
    if (!owned_here()) return -1;
    int status = 0;
    pid_t r;
    do r = ::waitpid(g_filter.pid, &status, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return -1;
    g_filter.pid = -1;
    return r < 0 ? -1 : status;
}

// Reading stops at the archive's end, the program's output may go on. It
// is read to its end, so that a program that takes an unread pipe as an
// error does not fail a good run, and every program checks its stream to
// the end.
void drain(int fd) {
    char sink[65536];
    ssize_t n;
    do n = ::read(fd, sink, sizeof sink);
    while (n > 0 || (n < 0 && errno == EINTR));
}

ssize_t filter_read(int fd, char* buf, size_t count) { return local_medium_ops().read(fd, buf, count); }

ssize_t filter_write(int fd, const char* buf, size_t count) {
    ssize_t n = local_medium_ops().write(fd, buf, count);
    if (n < 0 && errno == EPIPE) warn_code(-1, "Compress program '%s' stopped reading.\n", compression_program());
    return n;
}

int filter_close(int fd) {
    if (g_filter.reading) drain(fd);
    int r = ::close(fd);
    int saved = errno;
    end_compression_filter();
    errno = saved;
    return r;
}

int no_tape_op(int, int, int) {
    errno = ENOTTY;
    return -1;
}

int64_t no_seek(int, int64_t, int) {
    errno = ESPIPE;
    return -1;
}

const MediumOps g_filter_ops = {filter_read, filter_write, filter_close, no_tape_op, no_seek};

// The FIFO's tape side leaves through its exit handlers, also when the
// run went well; the process that started the filter drains it on close.
void drain_in_tape_side() {
    const BufferState& s = buffer_state();
    if (g_filter.reading && g_filter.owner != ::getpid() && s.fd >= 0 && s.ops == &g_filter_ops) drain(s.fd);
}

// A run that ends on a fatal error still names a filter that failed: it
// is often the cause (a full disk). It is given a moment, never a hang.
void on_exit(int code, void*) {
    if (code == 0) drain_in_tape_side();
    for (int i = 0; i < 50 && owned_here(); i++) {
        int status = reap(false);
        if (status >= 0) {
            if (failed(status)) {
                report(status);
                discard_archive();
            }
            return;
        }
        ::usleep(10000);
    }
}

// A set-user-ID trov runs the program with the user's own ids only.
void drop_privileges_for_good() {
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(255);
}

// Moves the three descriptors out of the way first: the archive may
// itself be standard input or output.
void place_streams(int in, int out, int err) {
    int fds[3] = {::fcntl(in, F_DUPFD_CLOEXEC, 10), ::fcntl(out, F_DUPFD_CLOEXEC, 10),
                  ::fcntl(err, F_DUPFD_CLOEXEC, 10)};
    for (int i = 0; i < 3; i++)
        if (fds[i] < 0 || ::dup2(fds[i], i) < 0) ::_exit(255);
}

// The child's descriptor of this pipe closes on a successful exec.
bool exec_failed(int fd) {
    char byte;
    ssize_t n;
    do n = ::read(fd, &byte, 1);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    return n > 0;
}

[[noreturn]] void run_filter(int archive_fd, int pipe_read, int pipe_write, bool writing, int exec_failed_fd) {
    drop_privileges_for_good();
    ::signal(SIGQUIT, SIG_IGN);
    ::signal(SIGPIPE, SIG_DFL);
    const std::vector<std::string>& words = settings().archive.compress_words;
    const char* program = program_file();
    const char* flag = std::getenv("TROV_COMPRESS_FLAG");
    // Set but empty means none: an empty argument names a file to most programs.
    if (flag && !*flag) flag = nullptr;
    std::vector<const char*> argv{program};
    for (size_t i = 1; i < words.size(); i++) argv.push_back(words[i].c_str());
    if (!writing) argv.push_back("-d");
    if (flag) argv.push_back(flag);
    argv.push_back(nullptr);
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int saved_err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
    if (null_fd < 0) ::_exit(255);
    if (writing) place_streams(pipe_read, archive_fd, null_fd);
    else place_streams(archive_fd, pipe_write, null_fd);
    ::execvp(program, const_cast<char* const*>(argv.data()));
    int err = errno;
    if (saved_err >= 0) ::dup2(saved_err, STDERR_FILENO);
    errno = err;
    warn_sys("Compress: exec of '%s' failed\n", program);
    // The parent learns of it before it writes anything.
    char byte = 1;
    if (exec_failed_fd >= 0 && ::write(exec_failed_fd, &byte, 1) < 0) ::_exit(255);
    ::_exit(255);
}

}  // namespace

const char* compression_program() {
    const Settings& s = settings();
    if (s.archive.compress_program) return s.archive.compress_program;
    if (s.archive.bzip2) return "bzip2";
    if (s.archive.compress) return "compress";
    return "gzip";
}

void start_compression_filter() {
    bool writing = creating_archive();
    int pipe_fds[2];
    int exec_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) < 0 || ::pipe2(exec_fds, O_CLOEXEC) < 0) fatal_sys("Compress pipe failed\n");
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) fatal_sys("Compress fork failed\n");
    int archive_fd = archive_descriptor();
    if (pid == 0) run_filter(archive_fd, pipe_fds[0], pipe_fds[1], writing, exec_fds[1]);
    ::close(exec_fds[1]);
    bool started = !exec_failed(exec_fds[0]);
    struct stat st;
    bool plain_file = writing && settings().derived.archive_access == ArchiveAccess::create &&
                      !buffer_state().is_stdio && ::fstat(archive_fd, &st) == 0 && S_ISREG(st.st_mode);

    int ours = writing ? pipe_fds[1] : pipe_fds[0];
    ::close(writing ? pipe_fds[0] : pipe_fds[1]);
    release_archive();
    g_filter = Filter{pid, ::getpid(), !writing, g_filter.handler_added, plain_file, plain_file ? st.st_dev : 0,
                      plain_file ? st.st_ino : 0};
    if (!started) {
        reap(true);
        discard_archive();
        exit_with_report(EXIT_FILTER_FAILED);
    }
    // A filter that ends early must show up as a write error, not kill us.
    if (writing) ::signal(SIGPIPE, SIG_IGN);
    replace_archive_medium(ours, g_filter_ops);
    repeat_reads_until_full();
    if (!g_filter.handler_added) add_exit_handler(on_exit, nullptr);
    g_filter.handler_added = true;
}

void end_compression_filter() {
    int status = reap(true);
    if (status >= 0 && failed(status)) {
        report(status);
        discard_archive();
        exit_with_report(EXIT_FILTER_FAILED);
    }
}

}  // namespace trov
