// Directories during extraction: the creation mode learnt from the umask,
// missing parents made on demand, and directory members.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/errctl.h"
#include "base/messages.h"
#include "base/settings.h"
#include "fs/beneath.h"
#include "fs/dirtimes.h"
#include "ops/extract/extract.h"
#include "ops/extract/parts.h"
#include "ops/extract/remove.h"

namespace trov {
namespace {

int g_dirmode = 0777;
mode_t g_umask = 0;  // the umask extraction runs under

// Extracted directory members and the times they were given.
struct ExtractedDir {
    std::string name;
    FileTimes times;
    dev_t dev;
    ino_t ino;
};
std::vector<ExtractedDir> g_extracted_dirs;
// An incremental restore's directories whose times are known: extracted or
// found in place (without "./" and trailing slash).
std::unordered_set<std::string> g_known_dirs;
// Something was made in a directory that may have been finished already.
bool g_spoil_possible = false;

// The name of a directory without "./" in front and "/" behind.
std::string plain_dir_name(std::string_view name) {
    while (name.size() > 2 && name.substr(0, 2) == "./") name.remove_prefix(2);
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    return std::string(name);
}

FileTime time_of(const struct timespec& t) { return FileTime{t.tv_sec, static_cast<int32_t>(t.tv_nsec)}; }

bool same_time(const struct timespec& have, const FileTime& want) {
    return have.tv_sec == want.sec && have.tv_nsec == want.nsec;
}

// mkdir beneath the extraction directory: 0, the system error or ESCAPES.
int mkdir_beneath(const char* path, int mode) {
    BeneathPath where;
    if (int err = resolve_beneath(path, where)) return err == EXDEV ? ESCAPES : err;
    return mkdirat(where.dirfd, where.name, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

bool is_directory(const char* path) {
    struct stat st;
    return lookup_existing(path, st) == 0 && S_ISDIR(st.st_mode);
}

void give_dir_owner(const char* path) {
    const Settings& s = settings();
    if (!extracting_as_root() || (s.extraction.dir_owner < 0 && s.extraction.dir_group < 0)) return;
    BeneathPath where;
    if (resolve_beneath(path, where) != 0) return;
    uid_t uid = s.extraction.dir_owner < 0 ? static_cast<uid_t>(-1) : static_cast<uid_t>(s.extraction.dir_owner);
    gid_t gid = s.extraction.dir_group < 0 ? static_cast<gid_t>(-1) : static_cast<gid_t>(s.extraction.dir_group);
    // Failure leaves the directory to the extracting user, which is harmless.
    (void)fchownat(where.dirfd, where.name, uid, gid, AT_SYMLINK_NOFOLLOW);
}

// An existing directory taken as the member's gets the member's group and
// ACLs, which decide what new files in it get.
bool existing_dir() {
    forget_new_file_dirs();
    return true;
}

}  // namespace

void remember_extracted_dir(const FileInfo& info) {
    if (settings().extraction.no_restore_times || std::strcmp(info.f_name, ".") == 0 ||
        std::strcmp(info.f_name, "./") == 0)
        return;
    struct stat st;
    if (lstat_beneath(info.f_name, st) != 0 || !S_ISDIR(st.st_mode)) return;
    g_extracted_dirs.push_back(ExtractedDir{info.f_name, extracted_times(info), st.st_dev, st.st_ino});
    if (settings().extraction.restore) g_known_dirs.insert(plain_dir_name(info.f_name));
}

void keep_restored_parent_times(const char* name) {
    // Not dir_times_pending_for(): it takes every ancestor of a pending
    // directory for pending, also one the dump left out.
    if (settings().extraction.no_restore_times) return;
    std::string_view path = name;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return;
    std::string dir = plain_dir_name(path.substr(0, slash));
    if (dir == "." || !g_known_dirs.insert(dir).second) return;
    struct stat st;
    if (lstat_beneath(dir.c_str(), st) != 0 || !S_ISDIR(st.st_mode)) return;
    FileTimes times{{time_of(st.st_atim), time_of(st.st_mtim), time_of(st.st_ctim)}};
    g_extracted_dirs.push_back(ExtractedDir{dir, times, st.st_dev, st.st_ino});
    g_spoil_possible = true;
}

void note_member_parent(const char* name) {
    if (!g_spoil_possible && !dir_times_pending_for(name)) g_spoil_possible = true;
}

void restore_spoiled_dir_times() {
    if (!g_spoil_possible) g_extracted_dirs.clear(), g_known_dirs.clear();
    g_spoil_possible = false;
    for (const ExtractedDir& d : g_extracted_dirs) {
        struct stat st;
        const char* name = d.name.c_str();
        if (lstat_beneath(name, st) != 0 || st.st_dev != d.dev || st.st_ino != d.ino) continue;
        if (same_time(st.st_mtim, d.times.t[1])) continue;
        dir_times(name, &d.times, -1);
    }
    g_extracted_dirs.clear();
    g_known_dirs.clear();
}

bool extracting_as_root() { return settings().derived.internal_uid == 0; }

int extraction_dirmode() { return g_dirmode; }

void fix_extraction_umask() {
    mode_t old = umask(0);
    g_dirmode = static_cast<int>(~old & 0777);
    // The owner must be able to fill what it creates; the final modes follow.
    if (!extracting_as_root()) old &= static_cast<mode_t>(~0700);
    umask(old);
    g_umask = old;
}

mode_t extraction_umask() { return g_umask; }

bool make_missing_dir(const char* path) {
    int mode = g_dirmode | (extracting_as_root() ? 0 : 0700);
    int err = mkdir_beneath(path, mode);
    if (err != 0) {
        if (err == ESCAPES) return errno = EXDEV, false;
        if (!create_dirs(path)) return false;
        err = mkdir_beneath(path, mode);
        if (err != 0) return errno = err == ESCAPES ? EXDEV : err, false;
    }
    give_dir_owner(path);
    if (mode != g_dirmode) dir_mode_only(path, g_dirmode);
    return true;
}

bool create_dirs(const char* path) {
    if (settings().selection.no_directories) {
        warn_code(-1, "Directories not created.\n");
        return false;
    }
    const char* slash = std::strrchr(path, '/');
    if (!slash || slash == path) return true;
    size_t len = static_cast<size_t>(slash - path);
    if (len > MAX_NAME_LEN) return errno = ENAMETOOLONG, false;
    char parent[MAX_NAME_LEN + 1];
    std::memcpy(parent, path, len);
    parent[len] = '\0';

    int remembered = 0;
    struct stat st;
    if (stat_beneath(parent, st) != 0) {
        if (make_missing_dir(parent)) return true;
        if (errno != EACCES && errno != EEXIST) return false;
        remembered = errno;
    }
    if (lookup_existing(parent, st) != 0) {
        if (remembered == EACCES) errno = EACCES;
        return false;
    }
    if (S_ISDIR(st.st_mode)) return true;
    return remove_parent(settings().extraction, parent) && make_missing_dir(parent);
}

namespace {

// The parents of a directory named with a trailing '/': the name without
// it, or the directory itself would be made as its own parent (with the
// mode of an intermediate directory).
void make_parents_of_dir(char* name) {
    size_t end = std::strlen(name);
    while (end > 1 && name[end - 1] == '/') end--;
    char cut = name[end];
    name[end] = '\0';
    create_dirs(name);
    name[end] = cut;
}

// A directory made open to its owner for its content ends with the mode
// it would have had; -p sets its own final mode later.
bool made_dir(const FileInfo& info, int mode) {
    int final_mode = info.f_mode & g_dirmode;
    if (mode != final_mode) dir_mode_only(info.f_name, final_mode);
    return true;
}

}  // namespace

bool make_dir(FileInfo& info) {
    const Settings& s = settings();
    if (s.metadata.meta) return existing_dir();
    const char* name = info.f_name;
    int mode = (info.f_mode & g_dirmode) | (extracting_as_root() ? 0 : 0700);
    // Tried first, the creation mostly succeeds; when it does not, the
    // failed attempt has changed nothing and the full order follows. Not
    // under -d, where the order's first look announces it.
    if (!s.selection.no_directories) {
        int err = mkdir_beneath(name, mode);
        if (err == 0) return made_dir(info, mode);
        if (err == EEXIST && is_directory(name)) return existing_dir();
    }
    if (is_directory(name)) return existing_dir();
    make_parents_of_dir(info.f_name);
    if (is_directory(name)) return existing_dir();
    int err = mkdir_beneath(name, mode);
    if ((err == EACCES || err == EEXIST) && remove_in_way(name))
        err = mkdir_beneath(name, mode);
    if (err == 0) return made_dir(info, mode);
    if (err == ESCAPES) {
        report_escape(info);
        return false;
    }
    report_problem(ErrorCondition::OPEN, name, err, "Cannot make dir '%s'.\n", name);
    return false;
}

}  // namespace trov
