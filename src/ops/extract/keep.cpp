// The decisions taken before a member is created: whether an existing
// object is kept, and what a member name may contain.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "base/archive_stats.h"
#include "base/messages.h"
#include "base/settings.h"
#include "formats/filetypes.h"
#include "fs/beneath.h"
#include "ops/extract/extract.h"

namespace trov {
namespace {

bool g_slash_warned = false;

bool is_dot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "./") == 0; }

void strip_slashes(char* s) {
    if (!s || *s != '/') return;
    char* p = s;
    while (*p == '/') p++;
    std::memmove(s, p, std::strlen(p) + 1);
}

}  // namespace

int lookup_existing(const char* name, struct stat& st) {
    return settings().selection.follow_symlinks ? stat_beneath(name, st) : lstat_beneath(name, st);
}

bool keep_existing(FileInfo& info) {
    const Settings& s = settings();
    if (s.extraction.unconditional) return false;
    struct stat st;
    if (lookup_existing(info.f_name, st) != 0) {
        if (!s.extraction.refresh_old_files) return false;
        warn_code(-1, "file '%s' does not exists.\n", info.f_name);
        return true;
    }
    if (s.extraction.keep_old_files) {
        // GNU tar fails the run for a file it did not write; a directory
        // member is no problem, whatever is in its place.
        bool counted = s.personality == Personality::gnutar && info.f_filetype != F_DIR;
        if (counted) count_problem(Problem::open);
        if (counted || !s.diagnostics.nowarn) warn_code(-1, "file '%s' exists.\n", info.f_name);
        return true;
    }
    if (s.extraction.xdot && is_dot(info.f_name)) return false;
    int64_t have = st.st_mtim.tv_sec;
    int64_t want = info.f_mtime.sec;
    // Some file systems keep only even seconds: one second less counts as equal.
    if (have < want && !(have % 2 == 0 && have + 1 == want)) return false;
    if (!(info.f_filetype == F_DIR && s.extraction.xdir && S_ISDIR(st.st_mode)) && !s.diagnostics.nowarn)
        warn_code(-1, "current '%s' newer.\n", info.f_name);
    return true;
}

bool same_symlink(FileInfo& info) {
    const Settings& s = settings();
    if (s.extraction.unconditional) return false;
    BeneathPath where;
    if (resolve_beneath(info.f_name, where) != 0) return false;
    struct stat st;
    if (fstatat(where.dirfd, where.name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return false;
    char target[PATH_MAX + 1];
    ssize_t n = readlinkat(where.dirfd, where.name, target, sizeof target - 1);
    if (n < 0) return false;
    target[n] = '\0';
    if (std::strcmp(target, info.f_lname) != 0) return false;
    if (!s.diagnostics.nowarn) warn_code(-1, "current '%s' is same symlink.\n", info.f_name);
    return true;
}

void strip_leading_slashes(FileInfo& info) {
    if (!g_slash_warned && !settings().diagnostics.nowarn)
        warn_code(-1, "WARNING: skipping leading '/' on filenames.\n");
    g_slash_warned = true;
    strip_slashes(info.f_name);
    info.f_namelen = static_cast<uint32_t>(std::strlen(info.f_name));
    // A symbolic link may keep an absolute target.
    if (info.f_filetype != F_SLINK && info.f_xftype != XT_SLINK && info.f_lname) {
        strip_slashes(info.f_lname);
        info.f_lnamelen = static_cast<uint32_t>(std::strlen(info.f_lname));
    }
}

void reset_keep_state() { g_slash_warned = false; }

}  // namespace trov
