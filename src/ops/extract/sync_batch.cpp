// Batched syncing of extracted files. A full batch goes to a syncer thread
// while the next one is written; the thread only makes system calls, all
// reporting stays with the extraction. On a file system that reports every
// write-back error to syncfs, one syncfs makes a whole batch durable, its
// directory entries included; only when it reports an error is each file
// synced on its own to learn which failed. Elsewhere every file of the
// batch is fsynced, then the directories that hold the batch. A small
// batch is fsynced so too: syncfs writes back whatever the file system
// holds dirty, other programs' data included, which costs more than a few
// fsyncs.
#include "ops/extract/sync_batch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/errctl.h"
#include "base/messages.h"
#include "base/quiet_thread.h"
#include "base/settings.h"
#include "fs/beneath.h"
#include "fs/metadata.h"
#include "ops/list/list.h"

namespace trov {
namespace {

constexpr int FSYNC_CALLS = 10;
// Past a few hundred files a sync costs about what its data costs; the age
// limit keeps -v lines coming while the archive is read slowly.
constexpr int BATCH_FILES = 1000;
constexpr int64_t BATCH_BYTES = int64_t{256} << 20;
constexpr long long BATCH_AGE_NS = 1000000000LL;
constexpr int SMALL_BATCH_FILES = 16;

struct Item {
    int fd;
    dev_t dev;
    bool whole;  // its file system takes one syncfs for all
    bool named;  // its fsync makes the names leading to it durable too
    std::string name;
    int err = 0;  // of the sync
};

struct Dir {
    int fd;
    std::string path;
};

struct Job {
    std::vector<Item> items;
    std::vector<Dir> dirs;  // for the files whose file system is not whole
    int64_t bytes = 0;
    timespec first{};
    std::atomic<bool> done{false};
};

struct Entry {
    std::string line;  // the member's verbose line; empty without -v
    std::shared_ptr<Job> job;  // the file's batch, when the member made a file
    size_t index = 0;
};

struct FsKind {
    dev_t dev;
    bool whole;
    bool named;
};

struct Syncer {
    std::mutex m;
    std::condition_variable wake;  // to the thread
    std::condition_variable idle;  // to the extraction
    std::shared_ptr<Job> next;
    bool busy = false;  // a job handed over and not finished
    bool stop = false;
    std::thread* thread = nullptr;
};

struct Batch {
    bool active = false;
    bool flushing = false;
    bool open = false;  // the last entry's member is still being made
    std::deque<Entry> entries;
    std::shared_ptr<Job> filling;
    int waiting = 0;
    int max_files = BATCH_FILES;
    std::vector<FsKind> kinds;
    pid_t owner = 0;
    FILE* capture = nullptr;
    char* capture_buf = nullptr;
    size_t capture_len = 0;
};

Batch g_batch;
Syncer g_syncer;
int g_limit_override = 0;
int g_small_batch = SMALL_BATCH_FILES;

// syncfs reports write-back errors from Linux 5.8 on.
bool syncfs_reports_errors() {
    static int known = -1;
    if (known < 0) {
        struct utsname u;
        int major = 0;
        int minor = 0;
        known = uname(&u) == 0 && std::sscanf(u.release, "%d.%d", &major, &minor) == 2 &&
                (major > 5 || (major == 5 && minor >= 8));
    }
    return known == 1;
}

// Local file systems whose syncfs writes back and commits everything, as
// fsync of each file would; a network or FUSE file system may not.
bool system_whole_fs_sync(int fd) {
    struct statfs fs;
    if (!syncfs_reports_errors() || fstatfs(fd, &fs) != 0) return false;
    switch (fs.f_type) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC: return true;
    default: return false;
    }
}

// Local file systems whose fsync of a file also makes durable the entries
// that lead to it, new directories included: ext4 commits them with the
// file or, without a journal, syncs its new parents; XFS forces the log
// past their creation; btrfs logs the new names with the file.
bool system_names_with_file(int fd) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return false;
    switch (fs.f_type) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC: return true;
    default: return false;
    }
}

int system_fsync(int fd) { return ::fsync(fd); }
int system_syncfs(int fd) { return ::syncfs(fd); }

const SyncCalls SYSTEM_CALLS{system_fsync, system_syncfs, system_whole_fs_sync, system_names_with_file};
const SyncCalls* g_calls = &SYSTEM_CALLS;

const FsKind& fs_kind(dev_t dev, int fd) {
    for (const FsKind& k : g_batch.kinds)
        if (k.dev == dev) return k;
    g_batch.kinds.push_back({dev, g_calls->whole_fs_sync(fd), g_calls->names_with_file(fd)});
    return g_batch.kinds.back();
}

// A batch being synced and the one being written hold their files open;
// the rest of the descriptors stay for the run.
int file_limit() {
    if (g_limit_override > 0) return g_limit_override;
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return BATCH_FILES;
    auto quarter = static_cast<long long>(rl.rlim_cur / 4);
    return static_cast<int>(std::clamp<long long>(quarter, 1, BATCH_FILES));
}

bool batch_full(const Job& job) {
    if (static_cast<int>(job.items.size()) >= g_batch.max_files || job.bytes >= BATCH_BYTES) return true;
    if (g_limit_override > 0) return false;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ns = (now.tv_sec - job.first.tv_sec) * 1000000000LL + (now.tv_nsec - job.first.tv_nsec);
    return ns >= BATCH_AGE_NS;
}

bool under(const std::string& name, const std::string& dir) {
    if (dir == ".") return name[0] != '/';
    if (dir == "/") return name[0] == '/';
    return name.size() > dir.size() && name.compare(0, dir.size(), dir) == 0 && name[dir.size()] == '/';
}

// The directories whose entries make the job's files durable, up to the
// extraction directory (or "/"), opened while the paths still resolve
// beneath it.
void open_directories(Job& job) {
    std::vector<std::string> paths;
    for (const Item& it : job.items) {
        if (it.whole || it.named) continue;
        // A view, not a string assigned literals: that trips g++ 12's
        // -Wrestrict false positive once inlined.
        std::string_view d = it.name;
        for (;;) {
            size_t slash = d.find_last_of('/');
            if (slash == std::string_view::npos) d = ".";
            else if (slash == 0) d = "/";
            else d = d.substr(0, slash);
            if (std::find(paths.begin(), paths.end(), d) == paths.end()) paths.emplace_back(d);
            if (d == "." || d == "/") break;
        }
    }
    for (std::string& p : paths) {
        int fd = open_beneath(p.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0) job.dirs.push_back({fd, std::move(p)});
    }
}

// In the syncer thread (or inline when it cannot run): system calls only.
// One syncfs per file system, made through its first file of the job: that
// descriptor was opened before any later file was written, so the call
// reports a write-back error of any of them.
void run_job(Job& job) {
    std::vector<dev_t> done;
    for (const Item& first : job.items) {
        if (std::find(done.begin(), done.end(), first.dev) != done.end()) continue;
        done.push_back(first.dev);
        if (first.whole && g_calls->syncfs(first.fd) == 0) continue;
        for (Item& it : job.items)
            if (it.dev == first.dev) it.err = sync_descriptor(it.fd);
    }
    for (Dir& d : job.dirs) {
        int err = sync_descriptor(d.fd);
        close(d.fd);
        if (err == 0) continue;
        for (Item& it : job.items)
            if (!it.whole && !it.named && it.err == 0 && under(it.name, d.path)) it.err = err;
    }
    job.done.store(true, std::memory_order_release);
}

void syncer_loop() {
    Syncer& s = g_syncer;
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(s.m);
            s.wake.wait(lock, [&] { return s.stop || s.next; });
            if (!s.next) return;
            job = std::move(s.next);
        }
        run_job(*job);
        {
            std::lock_guard lock(s.m);
            s.busy = false;
        }
        s.idle.notify_all();
    }
}

// Signals stay with the extraction, whose handlers print the statistics.
bool start_syncer() {
    if (!g_syncer.thread) g_syncer.thread = start_quiet_thread(syncer_loop);
    return g_syncer.thread != nullptr;
}

void wait_idle() {
    std::unique_lock lock(g_syncer.m);
    g_syncer.idle.wait(lock, [] { return !g_syncer.busy; });
}

void stop_syncer() {
    Syncer& s = g_syncer;
    if (!s.thread) return;
    {
        std::lock_guard lock(s.m);
        s.stop = true;
    }
    s.wake.notify_one();
    join_quiet_thread(s.thread);
    s.stop = false;
}

void file_by_file(Job& job) {
    if (static_cast<int>(job.items.size()) > g_small_batch) return;
    for (Item& it : job.items) it.whole = false;
}

// Hands the batch being written to the syncer, once it is done with the
// one before. The last one, waited for at once, needs no thread of its
// own when none runs yet.
void submit_filling(bool last) {
    std::shared_ptr<Job> job = std::move(g_batch.filling);
    if (!job) return;
    file_by_file(*job);
    open_directories(*job);
    if ((last && !g_syncer.thread) || !start_syncer()) {
        run_job(*job);
        return;
    }
    {
        std::unique_lock lock(g_syncer.m);
        g_syncer.idle.wait(lock, [] { return !g_syncer.busy; });
        g_syncer.next = std::move(job);
        g_syncer.busy = true;
    }
    g_syncer.wake.notify_one();
}

// The file is closed only now, so that a failed one gets its old times
// through its own descriptor, whatever a later member put under its name.
void close_synced(const Item& it) {
    int err = it.err;
    // Old times make a later update run see the file as out of date.
    if (err != 0) set_times_fd(it.fd, FileTimes{});
    if (close(it.fd) != 0 && err == 0) {
        err = errno;
        clear_times(it.name.c_str());
    }
    if (err != 0)
        report_problem(ErrorCondition::WRITE, it.name.c_str(), err, "Error %s '%s'.\n", "writing", it.name.c_str());
}

bool durable(const Entry& e) { return !e.job || e.job->done.load(std::memory_order_acquire); }

// Prints queued lines from the front, each failed file's report right
// after its line: all of them (every job done), or those whose files are
// durable and whose member is complete.
void print_queued(bool all) {
    Batch& b = g_batch;
    while (!b.entries.empty()) {
        const Entry& front = b.entries.front();
        if (!all && ((b.open && b.entries.size() == 1) || !durable(front))) return;
        Entry e = std::move(b.entries.front());
        b.entries.pop_front();
        if (!e.line.empty()) std::fwrite(e.line.data(), 1, e.line.size(), settings().derived.list_stream);
        if (e.job) {
            b.waiting--;
            close_synced(e.job->items[e.index]);
        }
    }
}

// The member's verbose line as report_member prints it; false when it
// cannot be kept (no memory).
bool capture_line(FileInfo& info, std::string& line) {
    Batch& b = g_batch;
    if (!b.capture) b.capture = open_memstream(&b.capture_buf, &b.capture_len);
    if (!b.capture) return false;
    std::rewind(b.capture);
    report_member(info, b.capture);
    if (std::fflush(b.capture) != 0) return false;
    long n = std::ftell(b.capture);
    if (n < 0) return false;
    line.assign(b.capture_buf, static_cast<size_t>(n));
    return true;
}

bool in_owner() { return g_batch.active && getpid() == g_batch.owner; }

void flush_at_exit(int, void*) {
    if (!in_owner()) return;
    sync_batch_flush();
    stop_syncer();
}

}  // namespace

void sync_batch_before_message() {
    if (in_owner()) sync_batch_flush();
}

void set_sync_calls(const SyncCalls* calls) {
    g_calls = calls ? calls : &SYSTEM_CALLS;
    g_batch.kinds.clear();
}

void set_sync_batch_files(int files) { g_limit_override = files; }

void set_sync_small_batch(int files) { g_small_batch = files < 0 ? SMALL_BATCH_FILES : files; }

void start_writeback(int fd, int64_t offset, int64_t length) {
    const Settings& s = settings();
    if (s.extraction.no_fsync || s.extraction.to_stdout) return;
    // Only a hint: errors come with the sync.
    sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

int sync_descriptor(int fd) {
    for (int calls = 0; calls < FSYNC_CALLS; calls++) {
        if (g_calls->fsync(fd) == 0 || errno == EINVAL) return 0;
        if (errno != EINTR) return errno;
    }
    return EINTR;
}

void sync_batch_start() {
    const Settings& s = settings();
    Batch& b = g_batch;
    b.entries.clear();
    b.filling.reset();
    b.waiting = 0;
    b.open = false;
    b.flushing = false;
    b.kinds.clear();
    b.max_files = file_limit();
    b.owner = getpid();
    b.active = !s.extraction.no_fsync && !s.extraction.to_stdout;
    static bool hooked = false;
    if (!hooked) {
        add_exit_handler(flush_at_exit, nullptr);
        hooked = true;
    }
}

void sync_batch_report(FileInfo& info) {
    Batch& b = g_batch;
    if (!b.active) {
        report_member(info);
        return;
    }
    b.open = false;
    if (b.filling && batch_full(*b.filling)) submit_filling(false);
    print_queued(false);
    Entry e;
    if (!capture_line(info, e.line)) {
        sync_batch_flush();
        report_member(info);
        return;
    }
    if (e.line.empty()) return;
    b.entries.push_back(std::move(e));
    b.open = true;
}

bool sync_batch_accepts(int fd, struct stat& st) {
    return g_batch.active && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void sync_batch_add(int fd, const char* name, const struct stat& st) {
    Batch& b = g_batch;
    if (!b.filling) {
        b.filling = std::make_shared<Job>();
        clock_gettime(CLOCK_MONOTONIC, &b.filling->first);
    }
    Job& job = *b.filling;
    const FsKind& kind = fs_kind(st.st_dev, fd);
    job.items.push_back({fd, st.st_dev, kind.whole, kind.named, name});
    job.bytes += st.st_size;
    bool own_line = b.open && !b.entries.empty() && !b.entries.back().job;
    if (!own_line) b.entries.emplace_back();
    b.entries.back().job = b.filling;
    b.entries.back().index = job.items.size() - 1;
    b.open = true;
    b.waiting++;
}

void sync_batch_flush() {
    Batch& b = g_batch;
    // A report printed while flushing comes back here.
    if (b.flushing) return;
    int saved = errno;
    b.flushing = true;
    b.open = false;
    submit_filling(true);
    wait_idle();
    print_queued(true);
    b.flushing = false;
    errno = saved;
}

void sync_batch_finish() {
    sync_batch_flush();
    stop_syncer();
    g_batch.active = false;
}

int sync_batch_pending() { return g_batch.waiting; }

}  // namespace trov
