// A scratch directory tree for tests that touch the file system: a
// destination to extract into and, beside it, an "outside" directory with a
// sentinel file whose content, mode, owner and times must survive.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/archive_stats.h"

namespace trov::testing {

// The constructor builds the tree and records the outside objects last, once their times are set.
// A test then works in dest and asks outside_untouched(), which takes new snapshots and compares
// them with the recorded ones. The destructor removes the tree.
class TempTree {
public:
    TempTree() {
        char tmpl[] = "/tmp/trov-test-XXXXXX";
        // mkdtemp fills in the X characters in the local array, and base_ keeps its own copy.
        base_ = mkdtemp(tmpl);
        mkdir(path("dest").c_str(), 0755);
        mkdir(path("outside").c_str(), 0755);
        mkdir(path("outside/dir").c_str(), 0755);
        write_file("outside/sentinel", "keep me\n", 0644);
        // Access time first, then modification time. Both lie far in the past with odd
        // nanoseconds, so a later write, which stamps the current time, can't match them by
        // chance.
        struct timespec ts[2] = {{1000000, 1}, {2000000, 2}};
        // Must follow write_file, whose write would replace the modification time.
        utimensat(AT_FDCWD, path("outside/sentinel").c_str(), ts, AT_SYMLINK_NOFOLLOW);
        utimensat(AT_FDCWD, path("outside/dir").c_str(), ts, AT_SYMLINK_NOFOLLOW);
        sentinel_ = snapshot("outside/sentinel");
        outside_dir_ = snapshot("outside/dir");
    }
    ~TempTree() {
        std::error_code ec;
        // A test may leave directories without read or search permission, which would stop the
        // removal. The root is opened up first, then the directories below it. The error_code
        // forms keep exceptions from leaving the destructor.
        std::filesystem::permissions(base_, std::filesystem::perms::owner_all, ec);
        chmod_all(base_);
        std::filesystem::remove_all(base_, ec);
    }
    // A copy would remove the same tree a second time.
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& base() const { return base_; }
    std::string path(const std::string& rel) const { return base_ + "/" + rel; }
    std::string dest() const { return path("dest"); }
    std::string in_dest(const std::string& rel) const { return path("dest/" + rel); }

    // The mode counts only when the file is created, and the umask reduces it. Errors are not
    // reported; a file that could not be made shows up as exists == false in a snapshot.
    void write_file(const std::string& rel, const std::string& text, mode_t mode) const {
        int fd = open(path(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        if (fd >= 0) {
            ssize_t n = write(fd, text.data(), text.size());
            (void)n;
            close(fd);
        }
    }

    // Everything a hostile archive might change about an object.
    struct Snapshot {
        // The defaults describe a missing object, so two snapshots of missing objects compare
        // equal.
        bool exists = false;
        mode_t mode = 0;
        uid_t uid = 0;
        gid_t gid = 0;
        struct timespec mtime {};
        struct timespec atime {};
        off_t size = 0;
        std::string content;
        uint64_t entries = 0;
        bool operator==(const Snapshot& o) const {
            return exists == o.exists && mode == o.mode && uid == o.uid && gid == o.gid &&
                   mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
                   atime.tv_sec == o.atime.tv_sec && atime.tv_nsec == o.atime.tv_nsec && size == o.size &&
                   content == o.content && entries == o.entries;
        }
    };
    Snapshot snapshot(const std::string& rel) const {
        Snapshot s;
        struct stat st;
        // lstat looks at a symlink itself, so an object replaced by a link to an identical one
        // still differs in its mode.
        if (lstat(path(rel).c_str(), &st) != 0) return s;
        s.exists = true;
        s.mode = st.st_mode, s.uid = st.st_uid, s.gid = st.st_gid;
        s.mtime = st.st_mtim, s.atime = st.st_atim, s.size = st.st_size;
        if (S_ISDIR(st.st_mode)) {
            s.entries = count_entries(path(rel));
        } else if (S_ISREG(st.st_mode)) {
            // At most the first 256 bytes are kept, enough for the short sentinel; size covers the
            // full length.
            char buf[256];
            // O_NOATIME is refused for files of another owner, hence the second try without it.
            int fd = open(path(rel).c_str(), O_RDONLY | O_NOATIME);
            if (fd < 0) fd = open(path(rel).c_str(), O_RDONLY);
            ssize_t n = fd >= 0 ? read(fd, buf, sizeof buf) : 0;
            if (n > 0) s.content.assign(buf, static_cast<size_t>(n));
            if (fd >= 0) close(fd);
            // Reading may have moved the access time; take it from before.
            s.atime = st.st_atim;
        }
        return s;
    }
    // True while nothing outside the destination has changed.
    bool outside_untouched() const {
        // For "outside" itself only the entry count is compared: the sentinel and dir make 2, so a
        // third object there is noticed.
        return snapshot("outside/sentinel") == sentinel_ && snapshot("outside/dir") == outside_dir_ &&
               snapshot("outside").entries == 2;
    }

private:
    // Lists without moving the directory's access time.
    static uint64_t count_entries(const std::string& dir) {
        int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOATIME);
        if (fd < 0) fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        // The stream takes over the descriptor, and closedir closes both.
        DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
        if (!d) return 0;
        uint64_t n = 0;
        while (struct dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) n++;
        closedir(d);
        return n;
    }
    static void chmod_all(const std::string& dir) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // The iterator enters a directory on the next increment, so the mode is repaired just
            // in time. Links are left out because is_directory and chmod both follow them and
            // could reach a target outside the tree.
            if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
        }
    }
    std::string base_;
    Snapshot sentinel_, outside_dir_;
};

inline int problems(Problem p) { return archive_stats().problems[static_cast<int>(p)].load(); }

}  // namespace trov::testing
