// The recursive remover keeps one frame per directory level. A frame's
// stream may be closed when descriptors run short; it is then reopened
// from its child through "..", checked to be the same directory, and read
// again from the start (what was removed is gone, what was kept is
// skipped). Depth costs memory for the frames, never stack or descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/messages.h"
#include "fs/beneath.h"
#include "ops/extract/remove.h"

namespace trov {
namespace {

struct Frame {
    DIR* dir = nullptr;
    std::string name;  // in the parent directory
    size_t path_len = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    bool failed = false;
    std::set<std::string> kept;  // entries not removed, skipped on a re-read
};

long descriptor_budget() {
    static long budget = [] {
        long max = sysconf(_SC_OPEN_MAX);
        return max > 12 ? max - 10 : 2;
    }();
    return budget;
}

class TreeRemover {
public:
    TreeRemover(const std::string& path, bool force) : path_(path), force_(force) {}
    ~TreeRemover() {
        for (Frame& f : frames_)
            if (f.dir) closedir(f.dir);
    }
    bool run(int parent_fd, const char* name);

private:
    bool open_frame(int at, const char* name, Frame& f);
    bool descend(const char* name);
    void close_one();
    bool ascend();
    void remove_entry(const char* name);
    void keep(Frame& f, const char* name) {
        f.kept.insert(name);
        f.failed = true;
    }

    std::vector<Frame> frames_;
    std::string path_;
    bool force_;
    long open_ = 0;
};

bool TreeRemover::open_frame(int at, const char* name, Frame& f) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(at, name, flags);
    if (fd < 0 && errno == EMFILE) {
        close_one();
        fd = openat(at, name, flags);
    }
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || (f.ino != 0 && (st.st_dev != f.dev || st.st_ino != f.ino))) {
        close(fd);
        errno = EXDEV;
        return false;
    }
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.dir = fdopendir(fd);
    if (!f.dir) {
        close(fd);
        return false;
    }
    ++open_;
    return true;
}

// The shallowest open stream but the current one makes room.
void TreeRemover::close_one() {
    for (size_t i = 0; i + 1 < frames_.size(); ++i) {
        if (frames_[i].dir) {
            closedir(frames_[i].dir);
            frames_[i].dir = nullptr;
            --open_;
            return;
        }
    }
}

bool TreeRemover::descend(const char* name) {
    if (open_ >= descriptor_budget()) close_one();
    Frame child;
    child.name = name;
    child.path_len = path_.size();
    if (!open_frame(dirfd(frames_.back().dir), name, child)) return false;
    frames_.push_back(std::move(child));
    return true;
}

void TreeRemover::remove_entry(const char* name) {
    Frame& f = frames_.back();
    size_t len = path_.size();
    path_.append("/").append(name);
    if (!force_ && !ask_yes("remove '%s' ? Y(es)/N(o) :", path_.c_str())) {
        warn_code(-1, "File '%s' not removed.\n", path_.c_str());
        keep(f, name);
    } else if (unlinkat(dirfd(f.dir), name, AT_REMOVEDIR) == 0 || errno == ENOENT) {
    } else if (errno == ENOTDIR) {
        if (unlinkat(dirfd(f.dir), name, 0) != 0 && errno != ENOENT) {
            warn_sys("File '%s' not removed.\n", path_.c_str());
            keep(f, name);
        }
    } else if (errno == EEXIST || errno == ENOTEMPTY) {
        if (descend(name)) return;  // the path stays extended for the child
        keep(frames_.back(), name);
    } else {
        warn_sys("File '%s' not removed.\n", path_.c_str());
        keep(f, name);
    }
    path_.resize(len);
}

// Leaves the finished top frame for its parent and removes it there.
bool TreeRemover::ascend() {
    Frame child = std::move(frames_.back());
    frames_.pop_back();
    Frame& parent = frames_.back();
    if (!parent.dir) {
        bool same = open_frame(dirfd(child.dir), "..", parent);
        if (!same) {
            closedir(child.dir);
            --open_;
            return false;
        }
    }
    closedir(child.dir);
    --open_;
    if (child.failed) {
        keep(parent, child.name.c_str());
    } else if (unlinkat(dirfd(parent.dir), child.name.c_str(), AT_REMOVEDIR) != 0) {
        warn_sys("Directory '%s' not removed.\n", path_.c_str());
        keep(parent, child.name.c_str());
    }
    path_.resize(child.path_len);
    return true;
}

bool TreeRemover::run(int parent_fd, const char* name) {
    Frame top;
    top.name = name;
    top.path_len = path_.size();
    if (!open_frame(parent_fd, name, top)) return false;
    frames_.push_back(std::move(top));
    while (true) {
        Frame& f = frames_.back();
        errno = 0;
        struct dirent* e = readdir(f.dir);
        if (e) {
            const char* n = e->d_name;
            if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0 || f.kept.count(n)) continue;
            remove_entry(n);
            continue;
        }
        if (frames_.size() == 1) break;
        // A parent that cannot be found again as it was ends the removal.
        if (!ascend()) return false;
    }
    bool failed = frames_.back().failed;
    closedir(frames_.back().dir);
    frames_.back().dir = nullptr;
    --open_;
    if (failed) return false;
    if (unlinkat(parent_fd, name, AT_REMOVEDIR) != 0) {
        warn_sys("Directory '%s' not removed.\n", path_.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool remove_tree(int parent_fd, const char* name, const std::string& path, bool force) {
    TreeRemover remover(path, force);
    bool removed = remover.run(parent_fd, name);
    forget_resolved_dirs();
    return removed;
}

}  // namespace trov
