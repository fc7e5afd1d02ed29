#include "find/lookahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/quiet_thread.h"
#include "find/walk.h"
#include "fs/fetchdir.h"

namespace trov {

struct LookaheadDir {
    std::vector<int> key;
    dev_t dev;
    ino_t ino;
    char* listing;
    std::vector<int> slot;  // per entry: its examination in st, or -1
    std::vector<struct stat> st;
    size_t bytes = 0;  // held, for the budget
    int64_t listed_at;  // when the listing was read (its examinations came later)
};

namespace {

// Records handed over and not yet taken; the thread's descriptors (one per
// level it is down) are bounded too, far below what lookahead_start asks
// the descriptor limit to leave.
constexpr size_t MAX_AHEAD = 64;
constexpr size_t MAX_AHEAD_BYTES = size_t{32} << 20;
constexpr size_t MAX_DEPTH = 32;
// In a larger directory only what may be a directory is examined, so that
// a record holds little more than the listing the walk holds anyway.
constexpr int MAX_EXAMINED = 16384;
constexpr rlim_t NEEDED_DESCRIPTORS = 1024;
constexpr int CHECK_EVERY = 64;
// What the walk takes is no older than this, so that it sees the tree
// nearly as of its own visit even when it falls behind (archiving a large
// file, a slow medium); older records it makes again itself.
constexpr int64_t FRESH_FOR_NS = 25'000'000;

int64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

bool fresh(const LookaheadDir& d) { return now_ns() - d.listed_at < FRESH_FOR_NS; }

struct Shared {
    std::mutex m;
    std::condition_variable room;   // to the thread
    std::condition_variable ready;  // to the walk
    std::deque<LookaheadDir*> queue;
    size_t queued_bytes = 0;
    std::vector<int> walk_at;  // the walk needs nothing before this place
    std::atomic<unsigned> moves{0};
    std::atomic<bool> stop{false};
    bool finished = false;
    bool thread_waiting = false;
    bool walk_waiting = false;
    std::thread* thread = nullptr;
};

// Never destroyed: the thread may still run while the process exits.
Shared& g_shared = *new Shared;

// What the thread works with; only it touches this.
struct Context {
    WalkState state;
    dev_t dev;
    std::string path;
};

// Pre-order: an ancestor comes before what lies below it.
int compare_keys(const std::vector<int>& a, const std::vector<int>& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Under the lock: the walk is past the place and all below it.
bool passed(const std::vector<int>& key) {
    if (compare_keys(key, g_shared.walk_at) >= 0) return false;
    return key.size() >= g_shared.walk_at.size() || !std::equal(key.begin(), key.end(), g_shared.walk_at.begin());
}

bool passed_now(const std::vector<int>& key) {
    std::lock_guard lock(g_shared.m);
    return passed(key);
}

void free_dir(LookaheadDir* d) {
    std::free(d->listing);
    delete d;
}

// The walk's rule for entries it passes over unexamined (see skipped();
// no link is followed here).
bool rejected(Context& c, const char* name, unsigned char type) {
    const WalkState& ws = c.state;
    if (!ws.rejects || type == DT_UNKNOWN || type == DT_DIR) return false;
    size_t before = c.path.size();
    if (!c.path.empty() && c.path.back() != '/') c.path += '/';
    c.path += name;
    bool r = ws.rejects(c.path.c_str(), ws);
    c.path.resize(before);
    return r;
}

enum class Handed { stop, skip, descend };

// Under the lock: no room for one more record.
bool full() {
    const Shared& g = g_shared;
    return !g.queue.empty() && (g.queue.size() >= MAX_AHEAD || g.queued_bytes >= MAX_AHEAD_BYTES);
}

// Under the lock: half the room is free again.
bool half_empty() {
    const Shared& g = g_shared;
    return g.queue.size() <= MAX_AHEAD / 2 && g.queued_bytes <= MAX_AHEAD_BYTES / 2;
}

Handed hand_over(LookaheadDir* d) {
    std::unique_lock lock(g_shared.m);
    while (!g_shared.stop && full() && !passed(d->key)) {
        g_shared.thread_waiting = true;
        g_shared.room.wait(lock);
        g_shared.thread_waiting = false;
    }
    if (g_shared.stop || passed(d->key)) {
        free_dir(d);
        return g_shared.stop ? Handed::stop : Handed::skip;
    }
    g_shared.queue.push_back(d);
    g_shared.queued_bytes += d->bytes;
    if (g_shared.walk_waiting) g_shared.ready.notify_one();
    return Handed::descend;
}

struct Sub {
    int index;
    std::string name;
    dev_t dev;
    ino_t ino;
};

bool look_into(Context& c, int fd, char* listing, int64_t listed_at, std::vector<int>& key, const struct stat& self);

// Examines every entry the walk will examine; false when the thread is to
// stop or the walk has passed the directory meanwhile.
bool examine_entries(Context& c, int fd, LookaheadDir& d, std::vector<Sub>& subs) {
    unsigned moves = g_shared.moves.load(std::memory_order_relaxed);
    int n = 0;
    const char* p = d.listing;
    for (; *p; p += std::strlen(p + 1) + 2) n++;
    d.bytes = static_cast<size_t>(p - d.listing) + n * sizeof(int);
    d.slot.assign(n, -1);
    bool large = n > MAX_EXAMINED;
    int i = 0;
    for (p = d.listing; *p; p += std::strlen(p + 1) + 2, i++) {
        if (i % CHECK_EVERY == CHECK_EVERY - 1) {
            if (g_shared.stop.load(std::memory_order_relaxed)) return false;
            unsigned now = g_shared.moves.load(std::memory_order_relaxed);
            if (now != moves && passed_now(d.key)) return false;
            moves = now;
        }
        auto type = static_cast<unsigned char>(*p - 1);
        if ((large && type != DT_DIR && type != DT_UNKNOWN) || rejected(c, p + 1, type)) continue;
        struct stat st;
        if (fstatat(fd, p + 1, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        d.slot[i] = static_cast<int>(d.st.size());
        d.st.push_back(st);
        d.bytes += sizeof st;
        if (S_ISDIR(st.st_mode) && st.st_dev == c.dev) subs.push_back({i, p + 1, st.st_dev, st.st_ino});
    }
    return true;
}

// Opens a subdirectory as the walk does and goes on below it.
bool descend(Context& c, int fd, const Sub& s, std::vector<int>& key) {
    key.push_back(s.index);
    bool skip = passed_now(key);
    int sub = skip ? -1 : openat(fd, s.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st;
    bool go = sub >= 0 && fstat(sub, &st) == 0 && st.st_dev == s.dev && st.st_ino == s.ino;
    int64_t listed_at = now_ns();
    char* listing = go ? fetchdir_fd(sub, nullptr, nullptr, nullptr) : nullptr;
    bool more = true;
    if (listing) {
        size_t before = c.path.size();
        if (!c.path.empty() && c.path.back() != '/') c.path += '/';
        c.path += s.name;
        more = look_into(c, sub, listing, listed_at, key, st);
        c.path.resize(before);
    }
    if (sub >= 0) close(sub);
    key.pop_back();
    return more;
}

// The directory open on fd, listed by listing (taken), at place key.
bool look_into(Context& c, int fd, char* listing, int64_t listed_at, std::vector<int>& key, const struct stat& self) {
    auto* d = new LookaheadDir{key, self.st_dev, self.st_ino, listing, {}, {}, 0, listed_at};
    std::vector<Sub> subs;
    if (!examine_entries(c, fd, *d, subs)) {
        free_dir(d);
        return !g_shared.stop.load(std::memory_order_relaxed);
    }
    Handed h = hand_over(d);
    if (h != Handed::descend) return h == Handed::skip;
    bool deep_enough = key.size() + 1 >= MAX_DEPTH ||
                       (c.state.maxdepth >= 0 && static_cast<int>(key.size()) + 1 >= c.state.maxdepth);
    if (deep_enough) return true;
    for (const Sub& s : subs)
        if (!descend(c, fd, s, key)) return false;
    return true;
}

void thread_main(Context* c, int fd, char* listing, int64_t listed_at) {
    struct stat self;
    std::vector<int> key;
    if (fstat(fd, &self) == 0) look_into(*c, fd, listing, listed_at, key, self);
    else std::free(listing);
    close(fd);
    delete c;
    std::lock_guard lock(g_shared.m);
    g_shared.finished = true;
    if (g_shared.walk_waiting) g_shared.ready.notify_one();
}

char* copy_listing(const char* listing) {
    const char* p = listing;
    while (*p) p += std::strlen(p + 1) + 2;
    size_t length = static_cast<size_t>(p - listing) + 1;
    char* copy = static_cast<char*>(std::malloc(length));
    if (copy) std::memcpy(copy, listing, length);
    return copy;
}

bool descriptors_to_spare() {
    struct rlimit rl;
    return getrlimit(RLIMIT_NOFILE, &rl) == 0 && (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= NEEDED_DESCRIPTORS);
}

}  // namespace

bool lookahead_start(int dirfd, const char* listing, const char* path, const WalkState& state) {
    if (g_shared.thread || !descriptors_to_spare()) return false;
    int fd = fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    int64_t listed_at = now_ns();
    char* copy = fd >= 0 ? copy_listing(listing) : nullptr;
    struct stat self;
    if (!copy || fstat(fd, &self) != 0) {
        if (fd >= 0) close(fd);
        std::free(copy);
        return false;
    }
    auto* c = new Context{state, self.st_dev, path};
    g_shared.stop = false;
    g_shared.finished = false;
    g_shared.walk_at.clear();
    g_shared.thread = start_quiet_thread(thread_main, c, fd, copy, listed_at);
    if (g_shared.thread) return true;
    close(fd);
    std::free(copy);
    delete c;
    return false;
}

void lookahead_stop() {
    if (!g_shared.thread) return;
    {
        std::lock_guard lock(g_shared.m);
        g_shared.stop = true;
        g_shared.room.notify_one();
    }
    join_quiet_thread(g_shared.thread);
    for (LookaheadDir* d : g_shared.queue) free_dir(d);
    g_shared.queue.clear();
    g_shared.queued_bytes = 0;
}

LookaheadDir* lookahead_find(const std::vector<int>& key, const struct stat& st) {
    if (!g_shared.thread) return nullptr;
    std::unique_lock lock(g_shared.m);
    g_shared.walk_at = key;
    g_shared.moves.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
        while (!g_shared.queue.empty()) {
            LookaheadDir* d = g_shared.queue.front();
            int order = compare_keys(d->key, key);
            if (order > 0) break;
            g_shared.queue.pop_front();
            g_shared.queued_bytes -= d->bytes;
            // Woken only once half the room is free, the thread works in
            // runs rather than a record per wake-up.
            if (g_shared.thread_waiting && half_empty()) g_shared.room.notify_one();
            if (order == 0 && d->dev == st.st_dev && d->ino == st.st_ino && fresh(*d)) return d;
            free_dir(d);
            if (order == 0) return nullptr;
        }
        if (!g_shared.queue.empty() || g_shared.finished) return nullptr;
        if (g_shared.thread_waiting) g_shared.room.notify_one();
        g_shared.walk_waiting = true;
        g_shared.ready.wait(lock);
        g_shared.walk_waiting = false;
    }
}

char* lookahead_take_listing(LookaheadDir* dir) {
    char* listing = dir->listing;
    dir->listing = nullptr;
    return listing;
}

const struct stat* lookahead_entry(const LookaheadDir* dir, int index) {
    if (index < 0 || static_cast<size_t>(index) >= dir->slot.size() || dir->slot[index] < 0) return nullptr;
    return fresh(*dir) ? &dir->st[dir->slot[index]] : nullptr;
}

void lookahead_free(LookaheadDir* dir) {
    if (dir) free_dir(dir);
}

}  // namespace trov
