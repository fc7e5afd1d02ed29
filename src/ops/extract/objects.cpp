// The creators of links, FIFOs and device nodes, and the create-and-retry
// pattern they share with the other creators.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/errctl.h"
#include "base/messages.h"
#include "base/settings.h"
#include "stream/data_loop.h"
#include "formats/filetypes.h"
#include "fs/beneath.h"
#include "fs/metadata.h"
#include "ops/extract/copies.h"
#include "ops/extract/extract.h"
#include "ops/extract/parts.h"
#include "ops/extract/remove.h"

namespace trov {
namespace {

int resolved(const char* path, BeneathPath& where) {
    int err = resolve_beneath(path, where);
    return err == EXDEV ? ESCAPES : err;
}

// The target is resolved beneath the extraction directory like the name:
// a link on its way must not lead the new name to an outside file. The
// target itself is linked, not what it may point to.
int try_link(FileInfo& info) {
    BeneathPath from, to;
    if (int err = resolved(info.f_lname, from)) return err;
    if (int err = resolved(info.f_name, to)) return err;
    return linkat(from.dirfd, from.name, to.dirfd, to.name, 0) == 0 ? 0 : errno;
}

int try_symlink(FileInfo& info) {
    BeneathPath where;
    if (int err = resolved(info.f_name, where)) return err;
    return create_symlink(info) == 0 ? 0 : errno;
}

int try_fifo(FileInfo& info) {
    BeneathPath where;
    if (int err = resolved(info.f_name, where)) return err;
    mode_t mode = static_cast<mode_t>(info.f_mode & extraction_dirmode());
    return mkfifoat(where.dirfd, where.name, mode) == 0 ? 0 : errno;
}

int try_special(FileInfo& info) {
    BeneathPath where;
    if (int err = resolved(info.f_name, where)) return err;
    mode_t mode = static_cast<mode_t>((info.f_mode & extraction_dirmode()) | info.f_type);
    return mknodat(where.dirfd, where.name, mode, info.f_rdev) == 0 ? 0 : errno;
}

bool same_object(const char* a, const char* b) {
    struct stat sa, sb;
    return stat_beneath(a, sa) == 0 && stat_beneath(b, sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// True when err refused the path as leading outside (and that is reported).
bool refused_escape(const FileInfo& info, int err) {
    if (err != ESCAPES) return false;
    report_escape(info);
    return true;
}

}  // namespace

// The message names what leads outside: a ".." in the name, the name's way
// through a symbolic link, or a hard link's target.
void report_escape(const FileInfo& info) {
    const char* name = info.f_name;
    if (has_dotdot(name)) {
        report_problem(ErrorCondition::SECURITY, name, -1, "'%s' contains '..', skipping ...\n", name);
        return;
    }
    BeneathPath where;
    bool hardlink = info.f_xftype == XT_LINK;
    bool target_outside = hardlink && (info.f_lname[0] == '/' || has_dotdot(info.f_lname));
    if (!target_outside && (!hardlink || resolve_beneath(name, where) == EXDEV)) {
        report_problem(ErrorCondition::SECURITY, name, -1,
                       "'%s' leads outside the extraction directory through a symbolic link, skipping ...\n", name);
        return;
    }
    report_problem(ErrorCondition::SECURITY, name, -1,
                   "'%s' is a hard link to '%s' outside the extraction directory, skipping ...\n", name, info.f_lname);
}

int create_with_retry(FileInfo& info, Attempt attempt, bool eisdir) {
    int err = attempt(info);
    if (err == 0 || err == ESCAPES) return err;
    if (make_parents(info.f_name, err)) {
        err = attempt(info);
        if (err == 0 || err == ESCAPES) return err;
    }
    if ((err == EACCES || err == EEXIST || (eisdir && err == EISDIR)) && remove_in_way(info.f_name))
        err = attempt(info);
    return err;
}

bool make_parents(const char* path, int& err) {
    errno = err;
    if (create_dirs(path)) return true;
    // A parent that could not be made says more than the missing parent.
    if ((err == ENOENT || err == ENOTDIR) && errno != 0) err = errno;
    return false;
}

bool link_file(FileInfo& info) {
    const Settings& s = settings();
    void_file(info);
    if (s.metadata.meta) return true;
    if (!unlink_other_name_of_replaced(info.f_name) && same_object(info.f_name, info.f_lname)) {
        if (!s.diagnostics.nowarn && !s.extraction.restore)
            warn_code(-1, "Notice: link_file: '%s' from/to identical, skipping ...\n", info.f_name);
        return true;
    }
    if (s.extraction.copyhardlinks) return make_copy(info, false);
    if (s.extraction.hardlinks) {
        warn_code(-1, "Option -hardlinks not yet implemented.\n");
        warn_code(-1, "Cannot link '%s' to '%s'.\n", info.f_name, info.f_lname);
        return false;
    }
    // File flags cannot be set on this platform, so none stand in the way.
    int err = create_with_retry(info, try_link, false);
    if (err == 0) return true;
    if (!refused_escape(info, err))
        report_problem(ErrorCondition::OPEN, info.f_name, err, "Cannot link '%s' to '%s'.\n", info.f_name, info.f_lname);
    return false;
}

bool make_symlink(FileInfo& info) {
    const Settings& s = settings();
    if (s.metadata.meta) return true;
    if (s.extraction.copysymlinks) return make_copy(info, true);
    if (s.extraction.symlinks) {
        warn_code(-1, "Option -symlinks not yet implemented.\n");
        warn_code(-1, "Cannot create symbolic link '%s' to '%s'.\n", info.f_name, info.f_lname);
        return false;
    }
    int err = create_with_retry(info, try_symlink, false);
    if (err == 0) return true;
    if (!refused_escape(info, err))
        report_problem(ErrorCondition::OPEN, info.f_name, err, "Cannot create symbolic link '%s' to '%s'.\n",
                       info.f_name, info.f_lname);
    return false;
}

bool make_fifo(FileInfo& info) {
    if (settings().metadata.meta) return true;
    int err = create_with_retry(info, try_fifo, false);
    if (err == 0) return true;
    if (!refused_escape(info, err))
        report_problem(ErrorCondition::OPEN, info.f_name, err, "Cannot make fifo '%s'.\n", info.f_name);
    return false;
}

bool make_special(FileInfo& info) {
    if (settings().metadata.meta) return true;
    int err = create_with_retry(info, try_special, false);
    if (err == 0) return true;
    if (!refused_escape(info, err))
        report_problem(ErrorCondition::OPEN, info.f_name, err, "Cannot make %s '%s'.\n",
                       info.f_xftype == XT_FIFO ? "fifo" : "special", info.f_name);
    return false;
}

}  // namespace trov
