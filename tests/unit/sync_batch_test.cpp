// The sync batches of extraction: nothing about a file is printed before
// its sync, a failed sync is reported and counted for that file alone, the
// output keeps its order around other messages, and the last batch is
// synced at the end and on a fatal exit.
#include "ops/extract/sync_batch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/archive_stats.h"
#include "base/messages.h"
#include "base/settings.h"
#include "driver/wiring.h"
#include "formats/filetypes.h"
#include "scratch_dir.h"

using namespace trov;

namespace {

// The fake system calls; they run in the syncer thread.
struct Fake {
    std::mutex m;
    std::condition_variable cv;
    bool whole = true;
    bool named = false;  // names_with_file
    bool gate_open = true;
    int syncfs_calls = 0;
    int syncfs_errno = 0;
    std::vector<std::string> fsynced;  // names relative to the test directory
    std::map<std::string, int> fsync_errno;  // a name's fsync fails so
    std::vector<int> script;  // errno of the next fsync calls (0: success), any name
    std::string base;
    bool announce = false;  // syncfs writes "synced" on standard error
    std::vector<std::thread::id> threads;  // of every call
};
Fake* g_fake = nullptr;

std::string name_of(int fd) {
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) return "?";
    std::string path(target, static_cast<size_t>(n));
    if (path == g_fake->base) return ".";
    if (path.compare(0, g_fake->base.size() + 1, g_fake->base + "/") == 0) return path.substr(g_fake->base.size() + 1);
    return path;
}

int fake_fsync(int fd) {
    std::lock_guard lock(g_fake->m);
    std::string name = name_of(fd);
    g_fake->fsynced.push_back(name);
    g_fake->threads.push_back(std::this_thread::get_id());
    int err = 0;
    if (!g_fake->script.empty()) {
        err = g_fake->script.front();
        g_fake->script.erase(g_fake->script.begin());
    } else if (auto it = g_fake->fsync_errno.find(name); it != g_fake->fsync_errno.end()) {
        err = it->second;
    }
    if (err == 0) return 0;
    errno = err;
    return -1;
}

int fake_syncfs(int) {
    std::unique_lock lock(g_fake->m);
    g_fake->cv.wait(lock, [] { return g_fake->gate_open; });
    g_fake->syncfs_calls++;
    g_fake->threads.push_back(std::this_thread::get_id());
    if (g_fake->announce) write_all_quiet(2, "synced\n", 7);
    if (g_fake->syncfs_errno == 0) return 0;
    errno = g_fake->syncfs_errno;
    return -1;
}

bool fake_whole(int) { return g_fake->whole; }
bool fake_named(int) { return g_fake->named; }

const SyncCalls FAKE_CALLS{fake_fsync, fake_syncfs, fake_whole, fake_named};

class SyncBatch : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        saved_ = settings();
        dir_ = scratch::make_scratch_dir("trov-sync", owns_dir_);
        ASSERT_FALSE(dir_.empty());
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        fake_.base = dir_;
        g_fake = &fake_;
        set_sync_calls(&FAKE_CALLS);
        set_sync_batch_files(1000);  // batches end where a test says
        set_sync_small_batch(0);  // and take one syncfs, unless a test says
        wire_message_hook();
        for (auto& p : archive_stats().problems) p.store(0);
        Settings& s = mutable_settings();
        s.operation.extract = 1;
        s.diagnostics.verbose = 1;
        s.extraction.no_fsync = 0;
        s.extraction.to_stdout = 0;
    }
    void TearDown() override {
        open_gate();
        sync_batch_finish();
        if (captured_) {
            std::fflush(settings().derived.list_stream);
            std::fclose(settings().derived.list_stream);
            dup2(saved_stderr_, 2);
            close(saved_stderr_);
        }
        mutable_settings() = saved_;
        set_sync_calls(nullptr);
        set_sync_batch_files(0);
        set_sync_small_batch(-1);
        EXPECT_EQ(chdir(cwd_), 0);
        scratch::scratch_dir_done(owns_dir_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Lines and messages into one unbuffered file, in the order made.
    void capture_output() {
        int fd = open(".output", O_WRONLY | O_CREAT | O_APPEND, 0644);
        ASSERT_GE(fd, 0);
        saved_stderr_ = dup(2);
        dup2(fd, 2);
        FILE* list = fdopen(fd, "a");
        setvbuf(list, nullptr, _IONBF, 0);
        mutable_settings().derived.list_stream = list;
        captured_ = true;
    }
    std::string output() const {
        std::string out;
        FILE* f = std::fopen((dir_ + "/.output").c_str(), "r");
        if (!f) return out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
        return out;
    }

    // What extraction does for one regular file: the line, the data, the
    // hand-over of the descriptor. Returns the descriptor.
    int extract(const char* name, const std::string& data = "abc") {
        FileInfo info = member(name, F_FILE, static_cast<int64_t>(data.size()));
        sync_batch_report(info);
        int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        struct stat st;
        EXPECT_TRUE(sync_batch_accepts(fd, st));
        sync_batch_add(fd, name, st);
        return fd;
    }
    void directory(const char* name) {
        mkdir(name, 0755);
        FileInfo info = member(name, F_DIR, 0);
        sync_batch_report(info);
    }
    FileInfo member(const char* name, int filetype, int64_t size) {
        std::strncpy(name_, name, sizeof name_ - 1);
        FileInfo info{};
        info.f_name = name_;
        info.f_lname = lname_;
        info.f_filetype = filetype;
        info.f_xftype = filetype == F_DIR ? XT_DIR : XT_FILE;
        info.f_size = info.f_rsize = size;
        return info;
    }
    static std::string line(const char* name, int size = 3) {
        return std::string("x ") + name + " " + std::to_string(size) + " bytes, 1 tape blocks\n";
    }
    static std::string error(const char* name, const char* text) {
        return std::string(program_name()) + ": " + text + ". Error writing '" + name + "'.\n";
    }
    void close_gate() {
        std::lock_guard lock(fake_.m);
        fake_.gate_open = false;
    }
    void open_gate() {
        {
            std::lock_guard lock(fake_.m);
            fake_.gate_open = true;
        }
        fake_.cv.notify_all();
    }
    int read_write_errors() const { return archive_stats().problems[static_cast<int>(Problem::read_write)].load(); }
    static bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }
    static int64_t mtime(const char* name) {
        struct stat st;
        return stat(name, &st) == 0 ? st.st_mtime : -1;
    }

    Fake fake_;
    std::string dir_;
    bool owns_dir_ = false;
    char cwd_[4096];
    Settings saved_;
    bool captured_ = false;
    int saved_stderr_ = -1;
    char name_[256] = "";
    char lname_[8] = "";
};

TEST_F(SyncBatch, LinesWaitForTheSyncOfTheirFilesAndKeepTheirOrder) {
    capture_output();
    set_sync_batch_files(2);
    sync_batch_start();
    close_gate();
    extract("a");
    extract("b");
    directory("d");  // the batch {a, b} is full: it goes to the syncer, which waits at the gate
    directory("e");
    // Neither the files, nor what follows them, is printed before the sync.
    EXPECT_EQ(output(), "");
    EXPECT_EQ(sync_batch_pending(), 2);
    open_gate();
    extract("c");
    sync_batch_flush();
    EXPECT_EQ(output(), line("a") + line("b") + "x d directory\n" + "x e directory\n" + line("c"));
    EXPECT_EQ(sync_batch_pending(), 0);
    std::lock_guard lock(fake_.m);
    EXPECT_EQ(fake_.syncfs_calls, 2);  // {a, b}, then {c}
    EXPECT_TRUE(fake_.fsynced.empty());
    EXPECT_EQ(read_write_errors(), 0);
}

TEST_F(SyncBatch, AFailedSyncIsReportedRightAfterTheLineOfThatFileAlone) {
    capture_output();
    fake_.syncfs_errno = EIO;  // the batch sync says something failed: each file is asked
    fake_.fsync_errno["b"] = EIO;
    sync_batch_start();
    int fds[3] = {extract("a"), extract("b"), extract("c")};
    sync_batch_finish();
    EXPECT_EQ(output(), line("a") + line("b") + error("b", "Input/output error") + line("c"));
    EXPECT_EQ(read_write_errors(), 1);
    EXPECT_EQ(mtime("b"), 0);  // a later update run sees it as old
    EXPECT_GT(mtime("a"), 0);
    EXPECT_GT(mtime("c"), 0);
    for (int fd : fds) EXPECT_FALSE(is_open(fd));
    std::lock_guard lock(fake_.m);
    EXPECT_EQ(fake_.fsynced, (std::vector<std::string>{"a", "b", "c"}));
}

// Where one syncfs does not stand for the files, each is fsynced, then the
// directories up to the extraction directory; a directory that fails fails
// the files below it.
TEST_F(SyncBatch, WithoutAWholeFileSystemSyncFilesAndTheirDirectoriesAreSynced) {
    capture_output();
    fake_.whole = false;
    fake_.fsync_errno["sub"] = EIO;
    mkdir("sub", 0755);
    sync_batch_start();
    extract("sub/a");
    extract("b");
    sync_batch_finish();
    EXPECT_EQ(output(), line("sub/a") + error("sub/a", "Input/output error") + line("b"));
    EXPECT_EQ(read_write_errors(), 1);
    std::lock_guard lock(fake_.m);
    EXPECT_EQ(fake_.syncfs_calls, 0);
    EXPECT_EQ(fake_.fsynced, (std::vector<std::string>{"sub/a", "b", "sub", "."}));
}

TEST_F(SyncBatch, AMessageFirstFlushesTheLinesBeforeIt) {
    capture_output();
    sync_batch_start();
    extract("a");
    extract("b");
    warn_code(-1, "note\n");
    extract("c");
    EXPECT_EQ(output(), line("a") + line("b") + program_name() + ": note\n");
    sync_batch_finish();
    EXPECT_EQ(output(), line("a") + line("b") + program_name() + ": note\n" + line("c"));
    std::lock_guard lock(fake_.m);
    EXPECT_EQ(fake_.syncfs_calls, 2);
}

TEST_F(SyncBatch, TheLastPartialBatchIsSyncedAtTheEnd) {
    capture_output();
    sync_batch_start();
    int a = extract("a");
    int b = extract("b");
    EXPECT_EQ(sync_batch_pending(), 2);
    EXPECT_TRUE(is_open(a) && is_open(b));
    EXPECT_EQ(output(), "");
    sync_batch_finish();
    EXPECT_EQ(output(), line("a") + line("b"));
    EXPECT_FALSE(is_open(a) || is_open(b));
    // Afterwards lines are printed at once again.
    FileInfo info = member("later", F_FILE, 3);
    sync_batch_report(info);
    EXPECT_EQ(output(), line("a") + line("b") + line("later"));
}

TEST_F(SyncBatch, NothingIsBatchedWithoutFsyncOrForWhatIsNotARegularFile) {
    capture_output();
    mutable_settings().extraction.no_fsync = 1;
    sync_batch_start();
    FileInfo info = member("a", F_FILE, 3);
    sync_batch_report(info);
    EXPECT_EQ(output(), line("a"));  // at once
    int fd = open("a", O_WRONLY | O_CREAT, 0644);
    struct stat st;
    EXPECT_FALSE(sync_batch_accepts(fd, st));
    close(fd);
    sync_batch_finish();

    mutable_settings().extraction.no_fsync = 0;
    sync_batch_start();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_FALSE(sync_batch_accepts(p[1], st));  // a FIFO in the way is synced on the spot
    EXPECT_EQ(sync_batch_pending(), 0);
    close(p[0]);
    close(p[1]);
}

TEST_F(SyncBatch, FsyncIsRetriedAfterInterruptsAndUnsupportedCountsAsDone) {
    struct Case {
        std::vector<int> script;
        int result;
        size_t calls;
    } cases[] = {
        {{}, 0, 1},
        {{EINTR, EINTR, 0}, 0, 3},
        {std::vector<int>(12, EINTR), EINTR, 10},
        {{EINVAL}, 0, 1},
        {{EINTR, EIO}, EIO, 2},
    };
    int fd = open("f", O_WRONLY | O_CREAT, 0644);
    for (const Case& c : cases) {
        {
            std::lock_guard lock(fake_.m);
            fake_.script = c.script;
            fake_.fsynced.clear();
        }
        EXPECT_EQ(sync_descriptor(fd), c.result) << c.script.size();
        std::lock_guard lock(fake_.m);
        EXPECT_EQ(fake_.fsynced.size(), c.calls) << c.script.size();
    }
    close(fd);
}

// A fatal exit, with or without a message, first syncs what is pending and
// reports it; the lines come before the fatal message.
TEST_F(SyncBatch, AFatalExitSyncsAndReportsTheLastBatch) {
    auto run = [this](bool message) {
        mutable_settings().derived.list_stream = stderr;
        fake_.announce = true;
        fake_.syncfs_errno = EIO;
        fake_.fsync_errno["b"] = ENOSPC;
        sync_batch_start();
        extract("a");
        extract("b");
        if (message) fatal_code(EXIT_USAGE, "boom\n");
        exit_with(3);
    };
    EXPECT_EXIT(run(true), ::testing::ExitedWithCode(255),
                "^synced\nx a 3 bytes, 1 tape blocks\nx b 3 bytes, 1 tape blocks\n.*No space left on device. Error "
                "writing 'b'.\n.*boom\n$");
    EXPECT_EXIT(run(false), ::testing::ExitedWithCode(3),
                "^synced\nx a 3 bytes, 1 tape blocks\nx b 3 bytes, 1 tape blocks\n.*Error writing 'b'.\n$");
}

// A few files are fsynced one by one with their directories (unless the
// file system makes the names durable with the files), not by a syncfs
// that would write back all the file system holds dirty; past the default
// limit a batch takes one syncfs.
TEST_F(SyncBatch, SmallBatchesAreFsyncedFileByFile) {
    set_sync_small_batch(-1);
    mkdir("sub", 0755);
    struct Case {
        int files;
        bool named;  // the file system makes the names durable with the file
        int syncfs_calls;
        size_t fsyncs;  // the files, then "sub" and "." where needed
    } cases[] = {{1, false, 0, 3}, {16, false, 0, 18}, {17, false, 1, 0}, {1, true, 0, 1}, {16, true, 0, 16}};
    for (const Case& c : cases) {
        {
            std::lock_guard lock(fake_.m);
            fake_.syncfs_calls = 0;
            fake_.fsynced.clear();
            fake_.named = c.named;
        }
        sync_batch_start();
        for (int i = 0; i < c.files; i++) extract(("sub/f" + std::to_string(i)).c_str());
        sync_batch_finish();
        std::lock_guard lock(fake_.m);
        EXPECT_EQ(fake_.syncfs_calls, c.syncfs_calls) << c.files;
        ASSERT_EQ(fake_.fsynced.size(), c.fsyncs) << c.files;
        if (c.fsyncs == 0) continue;
        EXPECT_EQ(fake_.fsynced[0], "sub/f0");
        if (c.named) {
            EXPECT_EQ(fake_.fsynced.back(), "sub/f" + std::to_string(c.files - 1));
            continue;
        }
        EXPECT_EQ(fake_.fsynced[c.fsyncs - 2], "sub");
        EXPECT_EQ(fake_.fsynced[c.fsyncs - 1], ".");
    }
    EXPECT_EQ(read_write_errors(), 0);
}

// A run whose only batch is its last syncs it in the extraction's own
// thread; one that handed a full batch over uses the syncer for the rest.
TEST_F(SyncBatch, TheOnlyBatchNeedsNoSyncerThread) {
    sync_batch_start();
    extract("a");
    extract("b");
    sync_batch_finish();
    {
        std::lock_guard lock(fake_.m);
        EXPECT_EQ(fake_.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
        fake_.threads.clear();
    }
    set_sync_batch_files(1);
    sync_batch_start();
    extract("a");
    extract("b");
    sync_batch_finish();
    std::lock_guard lock(fake_.m);
    ASSERT_EQ(fake_.threads.size(), 2u);
    EXPECT_NE(fake_.threads[0], std::this_thread::get_id());
    EXPECT_NE(fake_.threads[1], std::this_thread::get_id());
}

}  // namespace
