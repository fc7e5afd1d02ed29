// Recording a dump in the dump dates file. Two dumps may end at the same
// time and the disk may be full: the file is changed under a lock on a file
// beside it, re-read there so that a dump recorded meanwhile stays, and
// replaced by a complete new copy only after every write succeeded.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/messages.h"
#include "base/unique_fd.h"
#include "dump/dump_dates.h"

namespace trov {
namespace {

// A symbolic link keeps pointing at the file it names.
std::string real_target(const char* file) {
    char buf[PATH_MAX];
    if (realpath(file, buf)) return buf;
    return file;
}

std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file as it is now, without a word about what it holds.
bool reread(const std::string& path) {
    dump_entries().clear();
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return errno == ENOENT;
    char line[4096 + 2];
    while (std::fgets(line, sizeof line, f)) {
        std::size_t len = std::strlen(line);
        if (len && line[len - 1] == '\n') line[len - 1] = '\0';
        parse_dump_line(line, true);
    }
    std::fclose(f);
    return true;
}

bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// The new content into a fresh file beside the old one, then over it.
bool replace_file(const std::string& path) {
    std::string temp = path + ".XXXXXX";
    UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) {
        warn_sys("Cannot open '%s'.\n", temp.c_str());
        return false;
    }
    struct stat old;
    mode_t mode = ::stat(path.c_str(), &old) == 0 ? old.st_mode & 07777 : 0644;
    std::string text;
    for (const DumpEntry& e : dump_entries()) text += dump_record_line(e);
    bool ok = ::fchmod(fd.get(), mode) == 0 && write_all(fd.get(), text) && ::fsync(fd.get()) == 0 &&
              ::close(fd.release()) == 0 && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        warn_sys("Cannot write '%s'.\n", path.c_str());
        ::unlink(temp.c_str());
        return false;
    }
    UniqueFd dir(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
    return true;
}

}  // namespace

bool write_dumpdates(const char* file, const char* name, int level, int flags, DumpDate date) {
    std::string path = real_target(file);
    std::string lock_name = path + ".lock";
    UniqueFd lock(::open(lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.valid()) {
        warn_sys("Cannot open '%s'.\n", lock_name.c_str());
        return false;
    }
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR) {
            warn_sys("Cannot lock '%s'.\n", lock_name.c_str());
            return false;
        }
    if (!reread(path)) {
        warn_sys("Cannot open '%s'.\n", file);
        return false;
    }
    record_dump(name, level, flags, date, true);
    if (!replace_file(path)) return false;
    warn_code(-1, "Dump record  level %d%s dump: %s written\n", level, (flags & DUMP_PARTIAL) ? "P" : " ",
              dump_date_text(date));
    return true;
}

}  // namespace trov
