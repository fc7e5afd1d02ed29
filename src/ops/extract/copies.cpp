/*
 * Creates links as copies of the files they point to. make_copy queues a member and make_copies,
 * which has to run after the last make_copy, works through the queue; in lowmem mode the copy is
 * made at once instead. copy_file drives one copy: it offers the link to copy_dir_link, which
 * calls copy_file again for the entries of a directory, and otherwise leaves the data to
 * copy_contents. The passes and the copies communicate through g_first_pass, which silences a
 * missing source, and g_last_error, which decides whether a member is kept for another pass.
 */
#include "ops/extract/copies.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/errctl.h"
#include "base/messages.h"
#include "base/settings.h"
#include "base/unique_fd.h"
#include "fs/beneath.h"
#include "fs/metadata.h"
#include "ops/extract/extract.h"
#include "ops/extract/parts.h"
#include "ops/extract/remove.h"

namespace trov {
namespace {

// A source path of this length or more is refused.
constexpr size_t SOURCE_LIMIT = 1025;
constexpr size_t PIECE = 8192;
// The failure has been reported already: no further message, no retry.
constexpr int REPORTED = -3;

// A member waiting for its copy, with its own copies of the strings.
struct Deferred {
    // Its name pointers lead into the strings below, so a Deferred must not be moved or copied
    // once filled; the queue holds it by unique_ptr to keep its address fixed.
    FileInfo info{};
    std::string name, lname, uname, gname;
    bool symlink = false;
};

std::vector<std::unique_ptr<Deferred>> g_deferred;  // in arrival order
// True while a missing source may still turn up. It stays true over several passes, as long as
// each of them finishes some member.
bool g_first_pass = false;
// Result of the latest copy_file: 0, an errno value, REPORTED or ESCAPES. Early refusals leave it
// 0, so they are not tried again.
int g_last_error = 0;
// Directories being copied by -copydlinks, sources and targets: a link
// into its own tree would otherwise copy for ever.
std::vector<std::pair<dev_t, ino_t>> g_dirs_in_progress;

std::unique_ptr<Deferred> keep(const FileInfo& info, bool symlink) {
    auto d = std::make_unique<Deferred>();
    d->info = info;
    d->name = info.f_name;
    d->lname = info.f_lname;
    // The length is bounded by the field's maximum, since the name need not end in a null byte.
    if (info.f_uname) d->uname.assign(info.f_uname, strnlen(info.f_uname, info.f_umaxlen));
    if (info.f_gname) d->gname.assign(info.f_gname, strnlen(info.f_gname, info.f_gmaxlen));
    d->symlink = symlink;
    FileInfo& i = d->info;
    i.f_name = d->name.data();
    i.f_namelen = static_cast<uint32_t>(d->name.size());
    i.f_lname = d->lname.data();
    i.f_lnamelen = static_cast<uint32_t>(d->lname.size());
    i.f_uname = info.f_uname ? d->uname.c_str() : nullptr;
    i.f_umaxlen = static_cast<uint32_t>(d->uname.size());
    i.f_gname = info.f_gname ? d->gname.c_str() : nullptr;
    i.f_gmaxlen = static_cast<uint32_t>(d->gname.size());
    // What the header held besides the names is gone with it.
    i.f_tcb = nullptr;
    i.f_sname = nullptr;
    i.f_dir = nullptr;
    i.f_dirinos = nullptr;
    i.f_acl_access = i.f_acl_default = nullptr;
    i.f_xattr = nullptr;
    i.f_os2ea = nullptr;
    return d;
}

// A relative symbolic link target is relative to the link's directory.
bool source_path_quiet(const FileInfo& info, bool symlink, std::string& out) {
    // For a symbolic link "a/b/l" to "../x" the result is "a/b/../x"; a hard link target is used
    // as it stands. The quiet form lets links_to_dir ask without printing a message.
    out.clear();
    if (symlink && info.f_lname[0] != '/') {
        const char* slash = std::strrchr(info.f_name, '/');
        if (slash) out.assign(info.f_name, static_cast<size_t>(slash - info.f_name) + 1);
    }
    out += info.f_lname;
    return out.size() < SOURCE_LIMIT;
}

bool source_path(const FileInfo& info, bool symlink, std::string& out) {
    if (source_path_quiet(info, symlink, out)) return true;
    report_problem(ErrorCondition::NAMETOOLONG, info.f_name, -1, "Name too long. Cannot copy from '%s'.\n",
                   out.c_str());
    return false;
}

void report_outside(const FileInfo& info, const std::string& source) {
    report_problem(ErrorCondition::SECURITY, info.f_name, -1,
                   "Cannot copy '%s' from '%s' outside the extraction directory, skipping ...\n", info.f_name,
                   source.c_str());
}

// A copy that does not read, write or close completely is a failure.
int copy_bytes(int from, UniqueFd& to, const std::string& source, const char* target) {
    char buf[PIECE];
    for (;;) {
        ssize_t n = read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            report_problem(ErrorCondition::READ, source.c_str(), errno, "Error %s '%s'.\n", "reading", source.c_str());
            return REPORTED;
        }
        if (n == 0) break;
        int64_t written = 0;
        if (!write_all(to.get(), buf, n, &written)) {
            report_problem(ErrorCondition::WRITE, target, errno, "Error %s '%s'.\n", "writing", target);
            return REPORTED;
        }
    }
    // Released first, so that UniqueFd does not close it a second time. Closing is checked because
    // a delayed write error may show up only here.
    if (close(to.release()) != 0) {
        report_problem(ErrorCondition::WRITE, target, errno, "Error %s '%s'.\n", "writing", target);
        return REPORTED;
    }
    return 0;
}

// 0, the error, REPORTED or ESCAPES; source_side tells where it failed.
int copy_contents(const FileInfo& info, const std::string& source, bool& source_side) {
    source_side = true;
    struct stat st;
    if (stat_beneath(source.c_str(), st) != 0) {
        int err = errno;
        if (err == EXDEV) return report_outside(info, source), REPORTED;
        // In the early passes the source may itself be a copy that is still queued, so its absence
        // is not reported yet.
        if (!(g_first_pass && err == ENOENT))
            report_problem(ErrorCondition::STAT, source.c_str(), err, "Cannot stat '%s'.\n", source.c_str());
        return err;
    }
    // Opened without blocking: what was looked at may be swapped for a FIFO.
    UniqueFd from(open_beneath(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!from.valid()) {
        int err = errno;
        if (err == EXDEV) return report_outside(info, source), REPORTED;
        warn_sys("Cannot open '%s'.\n", source.c_str());
        return err;
    }
    // The opened file is examined again, because the path may lead to something else since the
    // first look. Only a regular file is read.
    if (fstat(from.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        warn_code(-1, "Not a file. Cannot copy from '%s'.\n", source.c_str());
        return EINVAL;
    }
    // From here on an error concerns the target, and only then may copy_file create parents or
    // remove what is in the way.
    source_side = false;
    // Nothing in the way is written through: it is removed first (EEXIST).
    UniqueFd to(open_beneath(info.f_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             static_cast<mode_t>(st.st_mode & 0777)));
    if (!to.valid()) return errno == EXDEV ? ESCAPES : errno;
    return copy_bytes(from.get(), to, source, info.f_name);
}

// Without this test copy_file could remove the target as an obstacle and with it the very file it
// is to read. A missing target gives false, and the copy goes ahead.
bool same_file(const std::string& source, const char* target) {
    struct stat a, b;
    return stat_beneath(source.c_str(), a) == 0 && stat_beneath(target, b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// Declared early because copy_dir_link and copy_file call each other.
bool copy_file(FileInfo& info, bool symlink);

bool in_progress(const struct stat& st) {
    return std::find(g_dirs_in_progress.begin(), g_dirs_in_progress.end(), std::make_pair(st.st_dev, st.st_ino)) !=
           g_dirs_in_progress.end();
}

// The names are collected before anything is copied, so no directory stays open during the
// recursion, and entries created meanwhile do not change the list.
std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> names;
    int fd = open_beneath(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    // On success the descriptor belongs to the stream and closedir closes it; it is closed by hand
    // only on failure.
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return names;
    }
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
    return names;
}

// -copydlinks: a link to a directory becomes a directory of copies. False
// when the source is no directory (the member is not handled here).
bool copy_dir_link(FileInfo& info, bool symlink, bool& result) {
    std::string source;
    // The comma expression sets result to false and returns true: the member was handled here, but
    // without success.
    if (!source_path(info, symlink, source)) return result = false, true;
    struct stat src;
    if (stat_beneath(source.c_str(), src) != 0 || !S_ISDIR(src.st_mode)) return false;
    struct stat dst;
    // A directory that is already there is used as it is; otherwise one is made with the
    // permissions of the source.
    if (lookup_existing(info.f_name, dst) != 0 || !S_ISDIR(dst.st_mode)) {
        FileInfo dir = info;
        dir.f_mode = static_cast<int>(src.st_mode & 07777);
        if (!make_dir(dir) || lstat_beneath(info.f_name, dst) != 0) return result = false, true;
    }
    // Take "d/l" linking to ".": its source is "d", which now contains the new directory "l". The
    // entry "d/l/l" then has "d/l" as its source, which is in the list as a target, and the
    // recursion ends here.
    if (in_progress(src) || in_progress(dst)) {
        report_problem(ErrorCondition::OPEN, info.f_name, ELOOP, "Cannot create link copy '%s' from '%s'.\n",
                       info.f_name, source.c_str());
        return result = false, true;
    }
    g_dirs_in_progress.emplace_back(src.st_dev, src.st_ino);
    g_dirs_in_progress.emplace_back(dst.st_dev, dst.st_ino);
    result = true;
    // An entry whose source is still to come keeps the whole link for the
    // next pass.
    int missing = 0;
    for (const std::string& e : entries_of(source)) {
        FileInfo child = info;
        std::string name = std::string(info.f_name) + "/" + e;
        // An entry lies one level deeper than the link, so a relative target needs one more "../":
        // "a/l" to "../src" with entry "f" becomes "a/l/f" to "../../src/f".
        std::string lname = std::string(symlink && info.f_lname[0] != '/' ? "../" : "") + info.f_lname + "/" + e;
        // child borrows the two local strings, which outlive the call of copy_file below.
        child.f_name = name.data();
        child.f_namelen = static_cast<uint32_t>(name.size());
        child.f_lname = lname.data();
        child.f_lnamelen = static_cast<uint32_t>(lname.size());
        if (!copy_file(child, symlink)) {
            result = false;
            if (g_last_error == ENOENT) missing = ENOENT;
        }
    }
    // Every nested copy_file has overwritten g_last_error, so the outcome for the whole link is
    // set at the end: ENOENT if any entry lacked its source, else 0.
    g_last_error = missing;
    // Takes off exactly the pair added above; nested calls have already removed theirs.
    g_dirs_in_progress.resize(g_dirs_in_progress.size() - 2);
    return true;
}

// Tries the copy up to three times: as things are, after creating missing parent directories, and
// after removing what stands at the target. Each retry needs an error on the target side, so a bad
// source never costs an existing file.
bool copy_file(FileInfo& info, bool symlink) {
    const Settings& s = settings();
    g_last_error = 0;
    bool handled = false;
    if (!s.diagnostics.lowmem && s.extraction.copydlinks && copy_dir_link(info, symlink, handled)) return handled;
    std::string source;
    if (!source_path(info, symlink, source)) return false;
    if (same_file(source, info.f_name)) {
        report_problem(ErrorCondition::SAMEFILE, source.c_str(), -1, "copy_file: '%s' from/to identical, skipping ...\n",
                       info.f_name);
        return false;
    }
    bool source_side = false;
    int err = copy_contents(info, source, source_side);
    // REPORTED is negative and therefore never leads to a retry.
    if (err > 0 && !source_side && make_parents(info.f_name, err)) err = copy_contents(info, source, source_side);
    if ((err == EACCES || err == EEXIST || err == EISDIR) && !source_side &&
        remove_file(s.extraction, info.f_name, false))
        err = copy_contents(info, source, source_side);
    g_last_error = err;
    if (err == 0 || err == REPORTED) return err == 0;
    if (err == ESCAPES) {
        report_escape(info);
        return false;
    }
    // Silent, since make_copies sees ENOENT in g_last_error and keeps the member.
    if (g_first_pass && err == ENOENT) return false;
    report_problem(ErrorCondition::OPEN, info.f_name, err, "Cannot create link copy '%s' from '%s'.\n", info.f_name,
                   source.c_str());
    return false;
}

// Asked anew in each round, because a copy made meanwhile can create the source. A path that is
// too long gives false; copy_file then reports it.
bool links_to_dir(Deferred& d) {
    if (settings().diagnostics.lowmem || !settings().extraction.copydlinks) return false;
    std::string source;
    struct stat st;
    return source_path_quiet(d.info, d.symlink, source) && stat_beneath(source.c_str(), st) == 0 && S_ISDIR(st.st_mode);
}

void finish_copy(const FileInfo& info) {
    if (!settings().extraction.to_stdout) set_modes(info);
}

}  // namespace

// Outside lowmem mode true means only that the member was queued; failures are reported later by
// make_copies. The immediate copy reports a missing source at once, because g_first_pass is false
// then.
bool make_copy(FileInfo& info, bool symlink) {
    if (settings().diagnostics.lowmem) {
        bool ok = copy_file(info, symlink);
        if (ok) finish_copy(info);
        return ok;
    }
    g_deferred.push_back(keep(info, symlink));
    return true;
}

// Repeats until the queue is empty. If "c" copies "b", "b" copies "a", and "c" was queued first,
// then pass one makes "b" and keeps "c", and pass two makes "c".
void make_copies() {
    bool first = true;
    while (!g_deferred.empty()) {
        g_first_pass = first;
        bool removed = false;
        // Links to directories last: their entries may be copies of this pass.
        for (bool dirs : {false, true}) {
            for (std::unique_ptr<Deferred>& d : g_deferred) {
                // Members finished in the first round are null until the erase below.
                if (!d || links_to_dir(*d) != dirs) continue;
                if (copy_file(d->info, d->symlink)) {
                    finish_copy(d->info);
                } else if (first && g_last_error == ENOENT) {
                    continue;
                }
                // Dropped after success and after a final failure alike; only a source that may
                // still appear keeps its place.
                d.reset();
                removed = true;
            }
        }
        std::erase(g_deferred, nullptr);
        // A pass without progress shows that the remaining sources will not appear by copying. The
        // next one reports them and drops them, which ends the loop.
        if (!removed) first = false;
    }
    g_first_pass = false;
}

}  // namespace trov
