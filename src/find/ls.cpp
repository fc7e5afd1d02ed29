// The -ls line: inode, kilobytes, mode, links, owner, group, size or device
// numbers, modification time and path.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/messages.h"
#include "base/settings.h"
#include "find/find.h"
#include "formats/names.h"
#include "fs/metadata.h"

namespace trov {
namespace {

// Writes one long listing line to standard output from a stat result the caller already holds.
// Small helpers turn mode, owner and time into text, and find_list_entry prints the columns in
// order, ending with the path and, for a symbolic link, its target. Only the link target may need
// another look at the file system.
char type_char(mode_t mode) {
    if (S_ISBLK(mode)) return 'b';
    if (S_ISCHR(mode)) return 'c';
    if (S_ISFIFO(mode)) return 'p';
    if (S_ISDIR(mode)) return 'd';
    if (S_ISREG(mode)) return '-';
    if (S_ISSOCK(mode)) return 's';
    if (S_ISLNK(mode)) return 'l';
    return '?';
}

void permissions(mode_t mode, char out[10]) {
    const char* rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; i++) out[i] = (mode & (0400 >> i)) ? rwx[i] : '-';
    out[9] = '\0';
    if (mode & S_ISUID) out[2] = (mode & S_IXUSR) ? 's' : 'S';
    // Set-group-ID without group execute shows as 'l' on a non-directory and 'S' on a directory: a
    // regular file of mode 02644 prints "-rw-r-lr--".
    if (mode & S_ISGID) out[5] = (mode & S_IXGRP) ? 's' : S_ISDIR(mode) ? 'S' : 'l';
    if (mode & S_ISVTX) out[8] = (mode & S_IXOTH) ? 't' : 'T';
}

void owner_text(char* out, size_t size, bool group, uint32_t id) {
    bool named = group ? gid_to_name(out, size, id) : uid_to_name(out, size, id);
    if (!named) std::snprintf(out, size, "%u", id);
}

void time_text(int64_t mtime) {
    time_t t = static_cast<time_t>(mtime);
    char buf[64];
    const char* c = ctime_r(&t, buf);
    if (!c) {
        std::fputs(" ???          ", stdout);
        return;
    }
    int64_t now = time(nullptr);
    int64_t six_months = settings().derived.six_months_ago;
    // 15552000 seconds are 180 days of 86400.
    if (six_months == 0) six_months = now - 15552000;
    // ctime_r gives "Wed Jun 30 21:49:08 1993": offset 4 skips the weekday and offset 20 is the
    // year. Old or future times print "Jun 30  1993", others "Jun 30 21:49".
    if (mtime < six_months || mtime > now) std::printf(" %.6s  %4.4s ", c + 4, c + 20);
    else std::printf(" %.12s ", c + 4);
}

}  // namespace

void find_list_entry(const struct stat& st, const char* path, const char* name, const WalkState& state) {
    char perms[10];
    permissions(st.st_mode, perms);
    char links[32];
    std::snprintf(links, sizeof links, " %2ld", static_cast<long>(st.st_nlink));
    char user[40], group[40];
    owner_text(user, 33, false, st.st_uid);
    owner_text(group, 33, true, st.st_gid);
    std::printf("%7llu ", static_cast<unsigned long long>(st.st_ino));
    // st_blocks counts 512-byte units here, so half of it is kilobytes, an odd count rounding
    // down.
    std::printf("%4llu ", static_cast<unsigned long long>(st.st_blocks / 2));
    std::printf("%c%s%s %-8.*s %-8.*s ", type_char(st.st_mode), perms, links, 32, user, 32, group);
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))
        std::printf("%3lu, %3lu", static_cast<unsigned long>(rdev_major(st.st_rdev)),
                    static_cast<unsigned long>(rdev_minor(st.st_rdev)));
    else
        std::printf("%7llu", static_cast<unsigned long long>(st.st_size));
    time_text(st.st_mtim.tv_sec);
    std::printf("%s", path);
    if (S_ISLNK(st.st_mode)) {
        if (state.lname) {
            std::printf(" -> %s", state.lname);
        } else {
            char target[PATH_MAX + 1];
            // name is resolved against the current directory, while messages show path. readlink
            // adds no terminator, hence the spare byte in target.
            ssize_t len = readlink(name, target, PATH_MAX);
            if (len < 0) {
                warn_sys("Cannot read link '%s'.\n", path);
            } else {
                target[len] = '\0';
                std::printf(" -> %s", target);
            }
        }
    }
    std::putchar('\n');
}

}  // namespace trov
