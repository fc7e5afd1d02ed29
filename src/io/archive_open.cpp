// Opening and closing the archive medium.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/archive_stats.h"
#include "base/messages.h"
#include "base/settings.h"
#include "io/buffer.h"
#include "io/buffer_state.h"

namespace trov {
namespace {

// The attempt counters start at 1, so up to 13 failed opens are each followed by a 10-second
// sleep. That is about 130 seconds of waiting before the 14th failure ends the run.
constexpr int WREADY_MAX_FAILURES = 13;
// Set before open_archive runs; only refuse_overwrite reads it.
bool g_from_key_letter = false;

// The index wraps around, so later volumes cycle through the given names: with three names, index
// 4 yields names[1]. With no names the result is "-", which open_archive maps to standard input or
// output. The pointer refers to the string in the settings and stays valid only while that list is
// unchanged.
const char* archive_name_at(int index) {
    const auto& names = settings().archive.archive_names;
    if (names.empty()) return "-";
    return names[static_cast<size_t>(index) % names.size()].c_str();
}

// open_archive asks this twice, because the detection hook may switch an option on in between.
bool compression_requested() {
    const Settings& set = settings();
    return set.archive.gzip || set.archive.bzip2 || set.archive.compress || set.archive.compress_program;
}

// Tape drives report EIO or EBUSY while a tape is still loading.
bool worth_waiting(int err, int failures) {
    // The caller must pass errno straight after the failed open, before another call can change
    // it.
    return settings().archive.wready && (err == EIO || err == EBUSY) && failures <= WREADY_MAX_FAILURES;
}

// Missing names, devices and empty files pass without a message. This must come before the file is
// opened and truncated, while its size still tells whether it held data.
void refuse_overwrite(const char* name) {
    const DerivedSettings& derived = settings().derived;
    if (!g_from_key_letter || derived.archive_access != ArchiveAccess::create) return;
    struct stat st;
    if (::stat(name, &st) < 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
    if (derived.key_letter_overwrite_warns)
        warn_code(-1, "WARNING: Overwriting archive file '%s'.\n", name);
    else
        fatal_code(-1, "Will not overwrite non empty plain files in compat mode.\n");
}

// Either returns a usable descriptor or ends the run, so the caller needs no error check.
int open_remote_archive(BufferState& s, int oflags) {
    BufferHooks& hooks = buffer_hooks();
    for (int failures = 1;; failures++) {
        int fd = hooks.open_remote_file(s.archive_name, oflags);
        if (fd >= 0) return fd;
        if (!worth_waiting(errno, failures)) fatal_sys("Cannot open remote '%s'.\n", s.archive_name);
        ::sleep(10);
    }
}

int open_local_archive(BufferState& s, int oflags) {
    for (int failures = 1;; failures++) {
        // Opening relative to the start directory keeps relative names of later volumes valid
        // after a directory change; absolute names ignore the descriptor. Mode 0666 matters only
        // when O_CREAT makes a new file, and the umask still reduces it.
        int fd = s.start_dir_fd >= 0 ? ::openat(s.start_dir_fd, s.archive_name, oflags, 0666)
                                     : ::open(s.archive_name, oflags, 0666);
        if (fd >= 0) return fd;
        if (!worth_waiting(errno, failures)) fatal_sys("Cannot open '%s'.\n", s.archive_name);
        ::sleep(10);
    }
}

// Old bytes after the end blocks would survive in the file: members of an
// earlier archive, readable by anyone who gets the new one.
void truncate_created_file(const BufferState& s) {
    // Appending must keep the old content, and only plain files can be cut. The test relies on
    // s.identity, so identify_medium has to run first.
    if (settings().derived.archive_access != ArchiveAccess::create || !s.identity.is_file) return;
    if (::ftruncate(s.fd, 0) < 0) fatal_sys("Cannot truncate '%s'.\n", s.archive_name);
}

// Looks at the first 512 bytes and rewinds, so the first real record still starts at offset 0. The
// rewind is why open_archive calls this only for plain files. An empty file skips the hook.
void detect_compression(BufferState& s) {
    char block[512];
    ssize_t n = s.ops->read(s.fd, block, sizeof block);
    if (n > 0) buffer_hooks().detect_compression(block, n);
    if (s.ops->seek(s.fd, 0, SEEK_SET) < 0) fatal_sys("Cannot seek on '%s'.\n", s.archive_name);
}

void start_filter(BufferState& s) {
    if (s.is_remote) fatal_code(-1, "Cannot compress remote archives (yet).\n");
    // The feature table refuses compression while no filter is wired.
    if (!buffer_hooks().start_compression_filter)
        fatal_code(-1, "Implementation botch: start_compression_filter reached, but not built.\n");
    // The hook swaps the archive descriptor for a pipe to the filter, so later reads and writes go
    // through s.fd as before.
    buffer_hooks().start_compression_filter();
}

}  // namespace

void set_archive_from_key_letter(bool on) { g_from_key_letter = on; }

void open_remote() {
    BufferHooks& hooks = buffer_hooks();
    if (hooks.connect_remote) hooks.connect_remote();
}

// Runs for the first volume and again for later ones, so everything that describes the medium is
// reset first. The order then matters: name and descriptor, identity, truncation, compression
// detection, filter.
void open_archive() {
    BufferState& s = buffer_state();
    const Settings& set = settings();
    // True for appending as well as creating.
    bool writing = creating();
    s.archive_name = archive_name_at(s.archive_index);
    s.end_seen = false;
    s.is_remote = false;
    s.is_stdio = false;
    s.identity = MediumIdentity{};
    s.ops = &local_medium_ops();

    // No real medium is opened: the descriptor stays -1, which skips the later steps that test it,
    // and write_record only counts bytes. Appending is excluded and opens the named archive.
    if (set.archive.nullout && set.derived.archive_access != ArchiveAccess::append) {
        s.archive_name = "null";
        s.fd = -1;
    } else if (std::string_view(s.archive_name) == "-") {
        s.fd = writing ? STDOUT_FILENO : STDIN_FILENO;
        s.is_stdio = true;
        // A pipe may deliver a record in several pieces, so read_record keeps reading until the
        // record is full.
        if (!writing) s.repeat_reads = true;
    } else if (!set.archive.force_local && buffer_hooks().is_remote_name &&
               buffer_hooks().is_remote_name(s.archive_name)) {
        s.is_remote = true;
        s.ops = buffer_hooks().remote_ops;
        s.fd = open_remote_archive(s, writing ? (O_RDWR | O_CREAT) : O_RDONLY);
    } else {
        refuse_overwrite(s.archive_name);
        // O_TRUNC is absent because appending uses the same flags; truncate_created_file cuts the
        // file when creating.
        s.fd = open_local_archive(s, writing ? (O_RDWR | O_CREAT) : O_RDONLY);
    }
    if (s.fd >= 0 && !s.is_remote) s.identity = identify_medium(s.fd);
    // Standard output is left alone even when it is a plain file, so content that a shell
    // redirection kept in it survives.
    if (s.fd >= 0 && !s.is_remote && !s.is_stdio) truncate_created_file(s);

    // The start time is taken at the first open only, so the elapsed time covers all volumes.
    if (!s.opened_once && set.diagnostics.time && ::gettimeofday(&s.start_time, nullptr) < 0)
        fatal_code(-1, "Cannot get starttime\n");
    // Must come before the next test: when the hook recognizes compressed data it can switch an
    // option on, and the filter is then started for it.
    if (s.fd >= 0 && !s.is_remote && s.identity.is_file && !writing && !compression_requested() &&
        buffer_hooks().detect_compression)
        detect_compression(s);
    if (s.fd >= 0 && compression_requested()) start_filter(s);
    s.opened_once = true;
}

namespace {
// Keeps the slot taken, but lets the other end of a pipe see the end.
void close_standard_slot(int fd) {
    // If the slot were simply closed, the next open would receive its number, and output meant for
    // a standard stream would land in that file.
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
        ::dup2(null_fd, fd);
        ::close(null_fd);
    }
}
}  // namespace

// Clearing s.fd first makes a later close_archive in this process a no-op.
void release_archive() {
    BufferState& s = buffer_state();
    int fd = s.fd;
    s.fd = -1;
    if (fd < 0) return;
    if (s.is_remote) {
        // The connection lives on in the process that uses it.
        if (buffer_hooks().release_remote) buffer_hooks().release_remote(fd);
        return;
    }
    if (fd <= STDERR_FILENO) close_standard_slot(fd);
    else ::close(fd);
}

// Does nothing when no descriptor is held, so repeated calls and the null archive are harmless.
void close_archive() {
    BufferState& s = buffer_state();
    if (s.fd < 0) return;
    int fd = s.fd;
    s.fd = -1;
    if (s.is_remote) {
        if (s.ops->close(fd) < 0) warn_sys("Remote close failed.\n");
        return;
    }
    if (fd <= STDERR_FILENO) {
        close_standard_slot(fd);
        return;
    }
    // A failed close can be the only sign of data that never reached the disk.
    if (s.ops->close(fd) < 0 && errno != EINTR && archive_stats().reading == 0)
        fatal_sys_with_report("Error writing '%s'.\n", s.archive_name);
}

}  // namespace trov
