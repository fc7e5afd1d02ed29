#include "fs/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>


namespace trov {
namespace {

constexpr int MAX_LINKS = 40;  // the kernel's own limit on links in one lookup

long system_openat2(int dirfd, const char* path, open_how* how, unsigned long size) {
    return syscall(SYS_openat2, dirfd, path, how, size);
}

struct Root {
    UniqueFd fd;
    unsigned flags = 0;
};
Root g_root;

Openat2Call g_openat2 = system_openat2;
bool g_openat2_missing = false;

// The directories resolved last, by the directory part that named them:
// a few, as members move up and down a tree (and a hard link's target and
// name often lie in different directories).
struct CachedDir {
    std::string dir;
    std::shared_ptr<UniqueFd> fd;
    uint64_t used = 0;  // when it was last asked for
};
constexpr int CACHED_DIRS = 8;
CachedDir g_cache[CACHED_DIRS];
uint64_t g_cache_clock = 0;

bool cached_dir(std::string_view dir, BeneathPath& out) {
    for (CachedDir& c : g_cache) {
        if (!c.fd || c.dir != dir) continue;
        c.used = ++g_cache_clock;
        out.owned = c.fd;
        out.dirfd = out.owned->get();
        return true;
    }
    return false;
}

void cache_dir(std::string_view dir, const BeneathPath& out) {
    if (!out.owned) return;
    CachedDir* oldest = &g_cache[0];
    for (CachedDir& c : g_cache)
        if (c.used < oldest->used) oldest = &c;
    oldest->dir.assign(dir);
    oldest->fd = out.owned;
    oldest->used = ++g_cache_clock;
}

// -1 with errno ENOSYS once the kernel is known not to have openat2.
int beneath_openat2(int root, const char* path, int oflags, mode_t mode) {
    if (g_openat2_missing) return errno = ENOSYS, -1;
    open_how how{};
    how.flags = static_cast<uint64_t>(oflags | O_CLOEXEC);
    how.mode = (oflags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH;
    for (int tries = 0;; tries++) {
        long fd = g_openat2(root, path, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // EAGAIN: a rename raced with a ".." step; the kernel asks for a retry.
        if (errno == EAGAIN && tries < 8) continue;
        if (errno == ENOSYS) g_openat2_missing = true;
        return -1;
    }
}

bool only_slashes(std::string_view s) { return s.find_first_not_of('/') == std::string_view::npos; }

int finish(std::vector<UniqueFd>& stack, int root, std::string_view name, BeneathPath& out) {
    if (name.size() > NAME_MAX) return ENAMETOOLONG;
    out.owned = stack.empty() ? nullptr : std::make_shared<UniqueFd>(std::move(stack.back()));
    out.dirfd = out.owned ? out.owned->get() : root;
    std::memcpy(out.name, name.data(), name.size());
    out.name[name.size()] = '\0';
    return 0;
}

// Reads the target of the link open as fd (an O_PATH descriptor).
int read_link_target(int fd, std::string& target) {
    char buf[PATH_MAX + 1];
    ssize_t n = readlinkat(fd, "", buf, sizeof buf);
    if (n < 0) return errno;
    if (n >= static_cast<ssize_t>(sizeof buf)) return ENAMETOOLONG;
    if (n == 0) return ENOENT;
    target.assign(buf, static_cast<size_t>(n));
    return 0;
}

// The component-by-component walk for kernels without openat2: every step
// is opened with O_NOFOLLOW; a link found on the way is read and its target
// walked in its place, so that a link staying inside still works while an
// absolute one or a ".." above the root is refused like RESOLVE_BENEATH does.
int walk(int root, std::string_view path, bool follow_last, BeneathPath& out) {
    std::vector<UniqueFd> stack;
    std::string todo(path), target;
    size_t pos = 0;
    int links = 0;
    if (!todo.empty() && todo[0] == '/') return EXDEV;
    for (;;) {
        while (pos < todo.size() && todo[pos] == '/') pos++;
        if (pos >= todo.size()) return finish(stack, root, ".", out);
        size_t end = std::min(todo.find('/', pos), todo.size());
        std::string comp = todo.substr(pos, end - pos);
        pos = end;
        bool last = only_slashes(std::string_view(todo).substr(pos));
        if (comp.size() > NAME_MAX) return ENAMETOOLONG;
        if (comp == ".") continue;
        if (comp == "..") {
            if (stack.empty()) return EXDEV;
            stack.pop_back();
            continue;
        }
        int cur = stack.empty() ? root : stack.back().get();
        if (last && !follow_last) return finish(stack, root, comp, out);
        UniqueFd fd(openat(cur, comp.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) return (last && errno == ENOENT) ? finish(stack, root, comp, out) : errno;
        struct stat st;
        if (fstat(fd.get(), &st) != 0) return errno;
        if (S_ISLNK(st.st_mode)) {
            if (++links > MAX_LINKS) return ELOOP;
            if (int err = read_link_target(fd.get(), target)) return err;
            if (target[0] == '/') return EXDEV;
            todo = last ? target : target + "/" + todo.substr(pos);
            pos = 0;
            continue;
        }
        if (last) return finish(stack, root, comp, out);
        if (!S_ISDIR(st.st_mode)) return ENOTDIR;
        stack.push_back(std::move(fd));
    }
}

// Splits off the last component; an empty name means the path ends in "."
// or "..", or names nothing but slashes.
void split_last(std::string_view path, std::string_view& dir, std::string_view& name) {
    size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) {
        dir = path, name = {};
        return;
    }
    size_t slash = path.rfind('/', end);
    size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    name = path.substr(start, end + 1 - start);
    dir = path.substr(0, start);
    if (name == "." || name == "..") dir = path, name = {};
}

// Resolution without the beneath rule: the system's own lookup of the
// directory part, relative to base.
void set_name(std::string_view name, BeneathPath& out) {
    if (name.empty()) name = ".";
    std::memcpy(out.name, name.data(), name.size());
    out.name[name.size()] = '\0';
}

void own(int fd, BeneathPath& out) {
    out.owned = std::make_shared<UniqueFd>(fd);
    out.dirfd = fd;
}

int resolve_plain(int base, std::string_view path, BeneathPath& out) {
    std::string_view dir, name;
    split_last(path, dir, name);
    if (name.size() > NAME_MAX) return ENAMETOOLONG;
    out.owned.reset();
    if (dir.empty()) {
        out.dirfd = base;
    } else if (!(base != AT_FDCWD && cached_dir(dir, out))) {
        // Relative to the working directory nothing is kept: it may change.
        std::string d(dir);
        int fd = openat(base, d.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return errno;
        own(fd, out);
        if (base != AT_FDCWD) cache_dir(dir, out);
    }
    set_name(name, out);
    return 0;
}

// The directory part through openat2, or the walk where the kernel lacks it.
int resolve_dir_under_root(int root, std::string_view path, std::string_view dir, BeneathPath& out) {
    std::string d(dir);
    int fd = beneath_openat2(root, d.c_str(), O_PATH | O_DIRECTORY, 0);
    if (fd >= 0) return own(fd, out), 0;
    if (errno != ENOSYS) return errno;
    return walk(root, path, false, out);
}

int resolve_under_root(int root, std::string_view path, BeneathPath& out) {
    std::string_view dir, name;
    split_last(path, dir, name);
    if (name.size() > NAME_MAX) return ENAMETOOLONG;
    out.owned.reset();
    out.dirfd = root;
    if (name.empty()) {
        // The path names a directory by "." or "..": resolved whole, not kept.
        if (int err = resolve_dir_under_root(root, path, path, out)) return err;
    } else if (!dir.empty() && !cached_dir(dir, out)) {
        if (int err = resolve_dir_under_root(root, path, dir, out)) return err;
        cache_dir(dir, out);
    }
    set_name(name, out);
    return 0;
}

bool trusted_path(const char* path) {
    if (!g_root.fd.valid() || (g_root.flags & BENEATH_TRUST)) return true;
    return path[0] == '/' && (g_root.flags & BENEATH_ABSOLUTE);
}

int base_fd() { return g_root.fd.valid() ? g_root.fd.get() : AT_FDCWD; }

}  // namespace

unsigned beneath_flags(const ExtractionSettings& opts) {
    return (opts.allow_dotdot ? BENEATH_TRUST : 0u) | (opts.abs_path ? BENEATH_ABSOLUTE : 0u);
}

bool open_beneath_root(const char* dir, unsigned flags) {
    int fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        close_beneath_root();
        return false;
    }
    forget_resolved_dirs();
    g_root.fd.reset(fd);
    g_root.flags = flags;
    return true;
}

void close_beneath_root() {
    forget_resolved_dirs();
    g_root.fd.reset();
    g_root.flags = 0;
}

void forget_resolved_dirs() {
    for (CachedDir& c : g_cache) c.fd.reset(), c.used = 0;
}

int unlink_beneath(const BeneathPath& where, int flags) {
    forget_resolved_dirs();
    return unlinkat(where.dirfd, where.name, flags);
}

bool beneath_root_open() { return g_root.fd.valid(); }

int resolve_beneath(const char* path, BeneathPath& out) {
    int err;
    if (path == nullptr || *path == '\0')
        err = ENOENT;
    else if (trusted_path(path))
        err = resolve_plain(base_fd(), path, out);
    else
        err = resolve_under_root(g_root.fd.get(), path, out);
    if (err != 0) {
        out.owned.reset();
        out.dirfd = -1;
        errno = err;
    }
    return err;
}

int open_beneath(const char* path, int oflags, mode_t mode) {
    if (path == nullptr || *path == '\0') return errno = ENOENT, -1;
    if (trusted_path(path)) return openat(base_fd(), path, oflags | O_CLOEXEC, mode);
    int fd = beneath_openat2(g_root.fd.get(), path, oflags, mode);
    if (fd >= 0 || errno != ENOSYS) return fd;
    BeneathPath where;
    if (int err = walk(g_root.fd.get(), path, !(oflags & O_NOFOLLOW), where)) return errno = err, -1;
    return openat(where.dirfd, where.name, oflags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int lstat_beneath(const char* path, struct stat& st) {
    BeneathPath where;
    if (resolve_beneath(path, where) != 0) return -1;
    return fstatat(where.dirfd, where.name, &st, AT_SYMLINK_NOFOLLOW);
}

int stat_beneath(const char* path, struct stat& st) {
    UniqueFd fd(open_beneath(path, O_PATH));
    if (!fd.valid()) return -1;
    return fstat(fd.get(), &st);
}

void set_openat2_call(Openat2Call call) {
    forget_resolved_dirs();
    g_openat2 = call ? call : system_openat2;
    g_openat2_missing = false;
}

}  // namespace trov
