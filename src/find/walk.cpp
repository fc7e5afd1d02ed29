#include "find/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/messages.h"
#include "find/lookahead.h"
#include "fs/fetchdir.h"

namespace trov {
namespace {

// Directories nearer the start keep their descriptor for the way back;
// deeper ones are found again through ".." and checked.
constexpr size_t KEPT_DESCRIPTORS = 48;
constexpr size_t PATH_STEP = 1024;

struct Frame {
    struct stat st;
    char* listing;
    const char* next;     // the next entry's flag byte
    size_t length_before;  // path length before this directory's name
    size_t base;
    size_t name_end;
    int fd;  // -1 once given up
    bool follow;
    int index;            // of the next entry
    LookaheadDir* ahead;  // what the lookahead made of it, or null
};

struct Walk {
    char* path = nullptr;
    size_t capacity = 0;
    size_t length = 0;
    int home = -1;
    dev_t start_dev = 0;
    std::vector<Frame> frames;
    WalkCallback callback = nullptr;
    WalkState* state = nullptr;
    bool lookahead = false;  // the thread runs ahead of this walk
};

Walk g_walk;

void reserve(size_t need) {
    if (need + 1 <= g_walk.capacity) return;
    size_t cap = g_walk.capacity;
    while (cap < need + 1) cap += PATH_STEP;
    g_walk.path = static_cast<char*>(realloc_or_die(g_walk.path, cap, "path buffer"));
    g_walk.capacity = cap;
}

// Appends name after a '/' where needed; the name's offset.
size_t append(const char* name) {
    size_t len = std::strlen(name);
    reserve(g_walk.length + len + 1);
    if (g_walk.length > 0 && g_walk.path[g_walk.length - 1] != '/') g_walk.path[g_walk.length++] = '/';
    size_t base = g_walk.length;
    std::memcpy(g_walk.path + base, name, len + 1);
    g_walk.length += len;
    return base;
}

void cut(size_t length) {
    g_walk.length = length;
    g_walk.path[length] = '\0';
}

int examine(const char* name, struct stat& st, bool follow) {
    int r;
    do r = fstatat(AT_FDCWD, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
    while (r < 0 && errno == EINTR);
    return r;
}

bool same_object(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Makes the open directory fd the current one; fd, or -1 with errno.
int change_to(int fd) {
    if (fchdir(fd) == 0) return fd;
    int e = errno;
    close(fd);
    errno = e;
    return -1;
}

// Opens the examined directory name, checks that it is still that object
// and makes it the current directory. The descriptor, or -1 with errno.
// unreadable: entered with search permission alone.
int enter(const char* name, const struct stat& want, bool follow, bool* unreadable = nullptr) {
    int nofollow = follow ? 0 : O_NOFOLLOW;
    int fd = openat(AT_FDCWD, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow);
    if (fd < 0 && errno == EACCES && unreadable) {
        fd = openat(AT_FDCWD, name, O_PATH | O_DIRECTORY | O_CLOEXEC | nofollow);
        *unreadable = fd >= 0;
    }
    if (fd < 0) return -1;
    struct stat got;
    if (fstat(fd, &got) != 0 || !same_object(got, want)) {
        close(fd);
        errno = ENOENT;  // what was examined is gone
        return -1;
    }
    return change_to(fd);
}

// A directory named by the listing, opened as enter() opens it and
// examined through that descriptor, so the two cannot differ. -1 when
// that does not work out: the entry then takes the usual way.
int open_listed(const char* name, struct stat& st) {
    int fd = openat(AT_FDCWD, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    if (fstat(fd, &st) == 0) return fd;
    close(fd);
    return -1;
}

bool cycle(const struct stat& st) {
    for (const Frame& f : g_walk.frames)
        if (same_object(f.st, st)) return true;
    return false;
}

[[noreturn]] void lost(int error) {
    errno = error;
    fatal_sys("Cannot chdir to '..' from '%s/'.\n", g_walk.path);
}

// The way back when ".." is no longer the parent: from the start, every
// directory again by its name, each checked.
bool descend_again(size_t depth) {
    if (fchdir(g_walk.home) != 0) return false;
    for (size_t i = 0; i < depth; i++) {
        const Frame& f = g_walk.frames[i];
        std::string name(g_walk.path + f.base, f.name_end - f.base);
        int fd = enter(name.c_str(), f.st, f.follow);
        if (fd < 0) return false;
        close(fd);
    }
    return true;
}

// Makes frames[depth - 1] the current directory again.
bool return_to(size_t depth) {
    if (depth == 0) return fchdir(g_walk.home) == 0;
    const Frame& parent = g_walk.frames[depth - 1];
    if (parent.fd >= 0) return fchdir(parent.fd) == 0;
    int fd = openat(AT_FDCWD, "..", O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    struct stat got;
    bool ok = fd >= 0 && fstat(fd, &got) == 0 && same_object(got, parent.st) && fchdir(fd) == 0;
    if (fd >= 0) close(fd);
    return ok || descend_again(depth);
}

int call(int type, struct stat& st, size_t base) {
    WalkState& ws = *g_walk.state;
    ws.base = base;
    return g_walk.callback(g_walk.path, st, type, ws);
}

bool fatal_walk_error(int& result) {
    WalkState& ws = *g_walk.state;
    ws.status |= WALK_NO_RETURN;
    int e = errno;
    if (!(ws.flags & WALK_NO_EXIT)) lost(e);
    errno = e;
    warn_sys("Cannot chdir to '..' from '%s/'.\n", g_walk.path);
    result = -1;
    return false;
}

// The frame's listing and what was made ahead of it.
void release_frame(Frame& f) {
    lookahead_free(f.ahead);
    std::free(f.listing);
}

// Leaves the innermost directory; false after a fatal walk error.
bool leave(int& result) {
    Frame f = g_walk.frames.back();
    release_frame(f);
    size_t depth = g_walk.frames.size() - 1;
    if (!return_to(depth)) {
        g_walk.frames.pop_back();
        if (f.fd >= 0) close(f.fd);
        return fatal_walk_error(result);
    }
    if (f.fd >= 0) close(f.fd);
    g_walk.frames.pop_back();
    WalkState& ws = *g_walk.state;
    ws.level = static_cast<int>(depth);
    cut(f.name_end);
    if ((ws.flags & WALK_DEPTH_FIRST) && result == 0) result = call(WALK_DIR, f.st, f.base);
    cut(f.length_before);
    return true;
}

// The examination for the start path and for entries.
bool follows(bool start) {
    int flags = g_walk.state->flags;
    if (flags & WALK_FOLLOW_ALL) return true;
    if (!(flags & WALK_PHYSICAL)) return true;
    return start && (flags & WALK_FOLLOW_ARGS);
}

// The place of the directory being entered: the index of the entry being
// visited in each directory up from the start.
std::vector<int> place() {
    std::vector<int> key;
    key.reserve(g_walk.frames.size());
    for (const Frame& f : g_walk.frames) key.push_back(f.index - 1);
    return key;
}

// The start directory's listing is read; the thread may run ahead where
// its examinations stand for the walk's: the callback changes nothing on
// disk and no link is followed.
void start_lookahead(Frame& root, int fd) {
    const WalkState& ws = *g_walk.state;
    if (!ws.lookahead || follows(false)) return;
    std::string path(g_walk.path, root.name_end);
    g_walk.lookahead = lookahead_start(fd, root.listing, path.c_str(), ws);
    if (g_walk.lookahead) root.ahead = lookahead_find({}, root.st);
}

// Enters a directory that the callback did not prune and pushes its frame.
int open_directory(const char* name, struct stat& st, size_t before, size_t base, bool follow, int opened) {
    WalkState& ws = *g_walk.state;
    bool unreadable = false;
    int fd = opened >= 0 ? change_to(opened) : enter(name, st, follow, &unreadable);
    if (fd < 0) {
        ws.status |= WALK_NO_ENTER;
        int r = call(WALK_UNREADABLE, st, base);
        ws.status &= ~WALK_NO_ENTER;
        cut(before);
        return r;
    }
    LookaheadDir* ahead = nullptr;
    char* listing = nullptr;
    if (!unreadable && g_walk.lookahead) ahead = lookahead_find(place(), st);
    if (ahead) listing = lookahead_take_listing(ahead);
    if (!listing && !unreadable) listing = fetchdir_fd(fd, nullptr, nullptr, nullptr);
    if (unreadable) errno = EACCES;
    int r = 0;
    if (!listing) r = call(WALK_UNREADABLE, st, base);
    g_walk.frames.push_back(Frame{st, listing, listing, before, base, g_walk.length, fd, follow, 0, ahead});
    if (!listing) {
        leave(r);
        return r;
    }
    if (g_walk.frames.size() == 1) start_lookahead(g_walk.frames.back(), fd);
    if (g_walk.frames.size() > KEPT_DESCRIPTORS) {
        close(fd);
        g_walk.frames.back().fd = -1;
    }
    return r;
}

// Whether a listed directory may be opened before the callback sees it:
// not when it will not be entered anyway, nor across mount points (an
// opening may mount).
bool opens_first(unsigned char type, bool follow) {
    const WalkState& ws = *g_walk.state;
    return type == DT_DIR && ws.open_listed_dirs && !follow && !(ws.flags & WALK_MOUNT) &&
           !(ws.maxdepth >= 0 && ws.level >= ws.maxdepth);
}

// The object's type for the callback from its examination; 0 when it is
// on another file system and that is not wanted.
int type_of(const struct stat& st, bool start) {
    if ((g_walk.state->flags & WALK_MOUNT) && !start && st.st_dev != g_walk.start_dev) return 0;
    if (S_ISDIR(st.st_mode)) return WALK_DIR;
    return S_ISLNK(st.st_mode) ? WALK_SYMLINK : WALK_FILE;
}

int examined_type(const char* rel, struct stat& st, bool follow, bool start) {
    if (examine(rel, st, follow) != 0) {
        int e = errno;
        int type = WALK_NO_STAT;
        if (examine(rel, st, false) == 0 && S_ISLNK(st.st_mode)) type = WALK_DANGLING;
        else std::memset(&st, 0, sizeof st);
        errno = e;
        return type;
    }
    return type_of(st, start);
}

int done(int result, size_t before, int fd) {
    if (fd >= 0) close(fd);
    cut(before);
    return result;
}

// One object: examined, handed to the callback, and pushed when it is a
// directory to descend into. listed: the type the listing gave; known:
// its examination by the lookahead, or null.
int visit(const char* name, bool start, unsigned char listed = DT_UNKNOWN, const struct stat* known = nullptr) {
    WalkState& ws = *g_walk.state;
    ws.status = 0;
    size_t before = g_walk.length;
    size_t base = append(name);
    const char* rel = g_walk.path + base;
    bool follow = follows(start);
    struct stat st;
    int fd = -1;
    int type;
    if (known) {
        st = *known;
        type = type_of(st, start);
    } else {
        fd = opens_first(listed, follow) ? open_listed(rel, st) : -1;
        type = fd >= 0 ? WALK_DIR : examined_type(rel, st, follow, start);
    }
    if (type == 0) return done(0, before, fd);
    if (start) g_walk.start_dev = st.st_dev;
    if (type != WALK_DIR) return done(call(type, st, base), before, fd);
    if (cycle(st)) return done(call(WALK_CYCLE, st, base), before, fd);
    if (!(ws.flags & WALK_DEPTH_FIRST)) {
        int r = call(WALK_DIR, st, base);
        if (r != 0 || (ws.status & WALK_PRUNE)) return done(r, before, fd);
    }
    bool too_deep = ws.maxdepth >= 0 && ws.level >= ws.maxdepth;
    if (too_deep) return done((ws.flags & WALK_DEPTH_FIRST) ? call(WALK_DIR, st, base) : 0, before, fd);
    return open_directory(rel, st, before, base, follow, fd);
}

// An entry the system says is no directory (nor a link that may lead to
// one) and that the state's filter rejects by its path.
bool skipped(const char* entry, unsigned char type) {
    WalkState& ws = *g_walk.state;
    if (!ws.rejects || type == DT_UNKNOWN || type == DT_DIR || (type == DT_LNK && follows(false))) return false;
    size_t before = g_walk.length;
    append(entry);
    bool rejected = ws.rejects(g_walk.path, ws);
    cut(before);
    return rejected;
}

int walk_frames() {
    int result = 0;
    while (!g_walk.frames.empty()) {
        Frame& f = g_walk.frames.back();
        if (result == 0 && *f.next) {
            unsigned char type = static_cast<unsigned char>(*f.next - 1);
            const char* entry = f.next + 1;
            f.next = entry + std::strlen(entry) + 1;
            int index = f.index++;
            g_walk.state->level = static_cast<int>(g_walk.frames.size());
            if (skipped(entry, type)) continue;
            result = visit(entry, false, type, f.ahead ? lookahead_entry(f.ahead, index) : nullptr);
            continue;
        }
        if (!leave(result)) break;
    }
    // After a fatal error the rest is only released.
    for (Frame& f : g_walk.frames) {
        release_frame(f);
        if (f.fd >= 0) close(f.fd);
    }
    g_walk.frames.clear();
    return result;
}

}  // namespace

int tree_walk(const char* path, WalkCallback callback, WalkState& state) {
    if (!(state.flags & WALK_CHDIR)) {
        errno = EINVAL;
        return -1;
    }
    reserve(PATH_STEP - 1);
    cut(0);
    if (g_walk.home < 0) g_walk.home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_walk.home < 0) g_walk.home = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (g_walk.home < 0) {
        state.status |= WALK_NO_START;
        int e = errno;
        warn_sys("Cannot get working directory.\n");
        if (!(state.flags & WALK_NO_EXIT)) {
            errno = e;
            exit_with(e);
        }
        return -1;
    }
    if (!path || !*path) path = ".";
    g_walk.callback = callback;
    g_walk.state = &state;
    state.status = 0;
    state.base = 0;
    state.level = 0;
    int result = visit(path, true);
    if (!g_walk.frames.empty()) result = walk_frames();
    lookahead_stop();
    g_walk.lookahead = false;
    if (fchdir(g_walk.home) != 0 && !(state.flags & WALK_NO_EXIT)) fatal_sys("Cannot chdir to '.'.\n");
    walk_close();
    return result;
}

bool walk_home() { return g_walk.home < 0 || fchdir(g_walk.home) == 0; }

void walk_close() {
    if (g_walk.home >= 0) close(g_walk.home);
    g_walk.home = -1;
}

}  // namespace trov
