// Applying metadata to extracted objects: times, permissions, owners and
// symbolic links. Every call works on the object itself (the last component
// is never followed) and resolves its path beneath the extraction directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/archive_stats.h"
#include "base/errctl.h"
#include "base/settings.h"
#include "formats/filetypes.h"
#include "fs/beneath.h"
#include "fs/dirtimes.h"
#include "fs/metadata.h"

namespace trov {
namespace {

int system_clock_get(struct timespec* now) { return clock_gettime(CLOCK_REALTIME, now); }
int system_clock_set(const struct timespec* to) { return clock_settime(CLOCK_REALTIME, to); }
int system_chown(int dirfd, const char* name, uid_t uid, gid_t gid) {
    if (*name == '\0') return fchown(dirfd, uid, gid);
    return fchownat(dirfd, name, uid, gid, AT_SYMLINK_NOFOLLOW);
}

ClockCalls g_clock{system_clock_get, system_clock_set};
ChownCall g_chown = system_chown;

constexpr long NSEC = 1000000000L;

// The settings of set_modes count their failures without a message.
void count_quietly(ErrorCondition cond, Problem counter, const char* name) {
    if (errhidden(cond, name)) return;
    if (!error_warn_only(cond, name)) count_problem(counter);
    error_abort(cond, name, true);
}

struct timespec to_timespec(const FileTime& t) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(t.sec);
    ts.tv_nsec = t.nsec;
    return ts;
}

// start + (now - moved_to), nanoseconds brought back into 0..999999999.
struct timespec clock_back(const timespec& start, const timespec& now, const timespec& moved_to) {
    struct timespec r;
    r.tv_sec = start.tv_sec + (now.tv_sec - moved_to.tv_sec);
    long ns = start.tv_nsec + (now.tv_nsec - moved_to.tv_nsec);
    while (ns < 0) ns += NSEC, r.tv_sec--;
    while (ns >= NSEC) ns -= NSEC, r.tv_sec++;
    r.tv_nsec = ns;
    return r;
}

// Under -ctime the change time can only be set by moving the system clock
// to it for the duration of the call; the time that passed meanwhile is
// added when the clock is set back. Clock failures are ignored.
class ClockShift {
public:
    explicit ClockShift(const FileTime& ctime) {
        if (!settings().selection.ctime || g_clock.get(&start_) != 0) return;
        moved_to_ = to_timespec(ctime);
        moved_ = g_clock.set(&moved_to_) == 0;
    }
    ~ClockShift() {
        if (!moved_) return;
        int saved = errno;
        struct timespec now;
        struct timespec back = g_clock.get(&now) == 0 ? clock_back(start_, now, moved_to_) : start_;
        g_clock.set(&back);
        errno = saved;
    }
    ClockShift(const ClockShift&) = delete;
    ClockShift& operator=(const ClockShift&) = delete;

private:
    struct timespec start_ {};
    struct timespec moved_to_ {};
    bool moved_ = false;
};

void access_and_modification(const FileTimes& times, struct timespec ts[2]) {
    ts[0] = to_timespec(times.t[0]);
    ts[1] = to_timespec(times.t[1]);
}

int times_at(int dirfd, const char* name, const FileTimes& times) {
    struct timespec ts[2];
    access_and_modification(times, ts);
    ClockShift shift(times.t[2]);
    return utimensat(dirfd, name, ts, AT_SYMLINK_NOFOLLOW);
}

// glibc refuses AT_SYMLINK_NOFOLLOW for links, and for everything when
// /proc is missing; then check the type and chmod plainly.
int chmod_at(int dirfd, const char* name, int mode) {
    if (fchmodat(dirfd, name, static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) == 0) return 0;
    if (errno != EOPNOTSUPP && errno != ENOTSUP) return -1;
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISLNK(st.st_mode)) return errno = EOPNOTSUPP, -1;
    return fchmodat(dirfd, name, static_cast<mode_t>(mode), 0);
}

// The magic link of an O_PATH descriptor names exactly its object.
void fd_path(int fd, char (&buf)[40]) { std::snprintf(buf, sizeof buf, "/proc/self/fd/%d", fd); }

// One member's object for all steps of set_modes: resolved once, or the
// regular file still open from its writing.
struct Target {
    BeneathPath where;
    int fd = -1;
    int err = 0;
    // Mode and owner, when known to be what the object has: a change to
    // what it already has is left out.
    bool known = false;
    struct stat now {};

    explicit Target(const char* path) { err = resolve_beneath(path, where); }
    explicit Target(int open_fd) : fd(open_fd) {}
    int times(const FileTimes& t) {
        if (fd >= 0) return set_times_fd(fd, t);
        return err ? (errno = err, -1) : times_at(where.dirfd, where.name, t);
    }
    int chmod(int mode) {
        if (known && static_cast<int>(now.st_mode & 07777) == mode) return 0;
        known = false;
        if (fd >= 0) return set_permissions_fd(fd, mode);
        return err ? (errno = err, -1) : chmod_at(where.dirfd, where.name, mode);
    }
    int chown(uid_t uid, gid_t gid) {
        if (known && now.st_uid == uid && now.st_gid == gid) return 0;
        known = false;
        if (fd >= 0) return g_chown(fd, "", uid, gid);
        return err ? (errno = err, -1) : g_chown(where.dirfd, where.name, uid, gid);
    }
    bool lstat(struct stat& st) {
        if (fd >= 0) return fstat(fd, &st) == 0;
        return err == 0 && fstatat(where.dirfd, where.name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
};

// Owner change of step 7; true when the object now has the member's owner.
bool change_owner(Target& target, const FileInfo& info) {
    if (target.chown(info.f_uid, info.f_gid) == 0) return true;
    struct stat st;
    return target.lstat(st) && st.st_uid == info.f_uid && st.st_gid == info.f_gid;
}

// The steps of set_modes after the decision whether the object is a link.
// early_times: the times are set before the permissions too.
void apply_modes(Target& target, const FileInfo& info, bool is_link, bool early_times) {
    const Settings& s = settings();
    const char* name = info.f_name;
    bool is_dir = info.f_filetype == F_DIR;
    FileTimes times = extracted_times(info);

    early_times = early_times && !s.extraction.no_restore_times && !is_link && !is_dir;
    if (early_times && target.times(times) != 0) count_quietly(ErrorCondition::SETTIME, Problem::time_set, name);
    bool chown_follows = !s.extraction.nochown && s.derived.internal_uid == 0;
    int mode = info.f_mode & 07777;
    // A directory stays open to its content until its final mode is set;
    // an ordinary user also needs to read and search it to fill it.
    int with_write = is_dir ? mode | (s.derived.internal_uid == 0 ? 0200 : 0700) : mode;
    // Set-id and sticky bits wait for the owner change: should it fail they
    // must not stay on an object owned by the extracting user.
    if (s.extraction.restore_permissions && !is_link &&
        target.chmod(chown_follows ? with_write & ~07000 : with_write) != 0)
        count_quietly(ErrorCondition::SETMODE, Problem::mode_set, name);
    if (s.metadata.xfflags && !is_link) set_fflags(name, info);

    int dir_mode = s.extraction.restore_permissions ? mode : -1;
    if (chown_follows) {
        bool owner_ok = change_owner(target, info);
        int again = owner_ok ? with_write : with_write & ~06000;
        if (!owner_ok && dir_mode != -1) dir_mode &= ~06000;
        if (s.extraction.restore_permissions && !is_link && (mode & 07000) && (again & 07000) &&
            target.chmod(again) != 0)
            count_quietly(ErrorCondition::SETMODE, Problem::mode_set, name);
    }
    if (is_dir) {
        dir_times_from_info(name, info, !s.extraction.no_restore_times, dir_mode);
        return;
    }
    if (s.extraction.no_restore_times) return;
    // A link gets its own times, never its target's; a file system that
    // keeps none for links is no problem of the member's.
    if (is_link) {
        target.times(times);
        return;
    }
    if (target.times(times) != 0 && !early_times) count_quietly(ErrorCondition::SETTIME, Problem::time_set, name);
}

}  // namespace

FileTimes times_of(const FileInfo& info) { return FileTimes{{info.f_atime, info.f_mtime, info.f_ctime}}; }

FileTimes extracted_times(const FileInfo& info) {
    FileTimes times = times_of(info);
    if (settings().extraction.no_restore_atime) times.t[0] = FileTime{0, UTIME_NOW};
    return times;
}

int set_times_raw(const char* path, const FileTimes& times) {
    BeneathPath where;
    if (resolve_beneath(path, where) != 0) return -1;
    return times_at(where.dirfd, where.name, times);
}

int set_times_fd(int fd, const FileTimes& times) {
    struct timespec ts[2];
    access_and_modification(times, ts);
    ClockShift shift(times.t[2]);
    if (futimens(fd, ts) == 0) return 0;
    if (errno != EBADF) return -1;
    char path[40];
    fd_path(fd, path);
    return utimensat(AT_FDCWD, path, ts, 0);
}

int set_times(const char* path, const FileInfo& info) { return set_times_raw(path, times_of(info)); }

int clear_times(const char* path) { return set_times_raw(path, FileTimes{}); }

int create_symlink(const FileInfo& info) {
    BeneathPath where;
    if (resolve_beneath(info.f_name, where) != 0) return -1;
    ClockShift shift(info.f_ctime);
    mode_t old = umask(static_cast<mode_t>((info.f_mode ^ 07777) & 07777));
    int r = symlinkat(info.f_lname, where.dirfd, where.name);
    int saved = errno;
    umask(old);
    errno = saved;
    return r;
}

void reset_atime(int fd, const FileInfo& info) {
    if (info.f_filetype == F_SLINK) return;
    const char* name = info.f_sname ? info.f_sname : info.f_name;
    int r = fd >= 0 ? set_times_fd(fd, times_of(info)) : set_times(name, info);
    // Someone else's file keeps the time of the reading: asked to leave no
    // trace, the run says it left one.
    if (r != 0) report_problem(ErrorCondition::SETTIME, name, errno, "Can't set time on '%s'.\n", name);
}

bool set_permissions(const char* path, int mode) {
    BeneathPath where;
    if (resolve_beneath(path, where) == 0 && chmod_at(where.dirfd, where.name, mode) == 0) return true;
    report_problem(ErrorCondition::SETMODE, path, errno, "Can't set permission for '%s'.\n", path);
    return false;
}

int set_permissions_fd(int fd, int mode) {
    if (fchmod(fd, static_cast<mode_t>(mode)) == 0) return 0;
    if (errno != EBADF) return -1;
    char path[40];
    fd_path(fd, path);
    return chmod(path, static_cast<mode_t>(mode));
}

void set_modes(const FileInfo& info) {
    Target target(info.f_name);
    struct stat disk;
    // What is on disk decides too: a link found there is never changed.
    bool seen = target.lstat(disk);
    bool is_link = info.f_filetype == F_SLINK || (seen && S_ISLNK(disk.st_mode));
    // A directory keeps nothing that a change to what it already has would
    // clear, unlike a file (set-id bits, capabilities).
    if (seen && S_ISDIR(disk.st_mode) && info.f_filetype == F_DIR) target.known = true, target.now = disk;
    apply_modes(target, info, is_link, true);
}

void set_modes_fd(int fd, const FileInfo& info, bool fresh, const struct stat* known) {
    const Settings& s = settings();
    Target target(fd);
    // A file this process just created carries nothing of an earlier one
    // (an owner change clears a capability even when the owner stays), so
    // what it has decides which changes would change nothing.
    if (fresh && known) target.known = true, target.now = *known;
    else if (fresh && (s.extraction.restore_permissions || (!s.extraction.nochown && s.derived.internal_uid == 0)))
        target.known = target.lstat(target.now);
    // Changes of permissions and owner leave the times alone, so setting
    // them once at the end is enough, unless inode flags set in between
    // may forbid the last change.
    apply_modes(target, info, false, s.metadata.xfflags != 0);
}

void set_clock_calls(const ClockCalls& calls) {
    g_clock.get = calls.get ? calls.get : system_clock_get;
    g_clock.set = calls.set ? calls.set : system_clock_set;
}

void set_chown_call(ChownCall call) { g_chown = call ? call : system_chown; }

}  // namespace trov
