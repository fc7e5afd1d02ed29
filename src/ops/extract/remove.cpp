#include "ops/extract/remove.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/messages.h"
#include "base/settings.h"
#include "fs/beneath.h"

namespace trov {

bool ask_yes(const char* format, const char* path) {
    const Settings& s = settings();
    std::fprintf(s.derived.list_stream, format, path);
    std::fflush(s.derived.list_stream);
    FILE* answers = s.derived.answer_stream;
    int first = answers ? std::getc(answers) : EOF;
    // Only the first character counts; the rest of the line is dropped so
    // that it cannot answer the next question.
    for (int c = first; c != '\n' && c != EOF;) c = std::getc(answers);
    return first == 'y' || first == 'Y';
}

namespace {

// force: removed without asking.
bool remove_object(const ExtractionSettings& opts, const char* path, bool first, bool force) {
    // With -remove-first the object was offered for removal already.
    if (opts.remove_first && !first) return false;
    bool asked = settings().selection.interactive || opts.ask_remove;
    if (!force && (!asked || !ask_yes("remove '%s' ? Y(es)/N(o) :", path))) {
        warn_code(-1, "File '%s' not removed.\n", path);
        return false;
    }
    BeneathPath where;
    if (resolve_beneath(path, where) != 0) {
        warn_sys("File '%s' not removed.\n", path);
        return false;
    }
    if (unlink_beneath(where, AT_REMOVEDIR) == 0) return true;
    int err = errno;
    if (err == ENOTDIR) {
        if (unlink_beneath(where, 0) == 0) return true;
        warn_sys("File '%s' not removed.\n", path);
        return false;
    }
    if (err == EEXIST || err == ENOTEMPTY) {
        // A yes to the first question may be extended to the whole tree.
        if (opts.remove_recursive) return remove_tree(where.dirfd, where.name, path, force);
        if (!force && ask_yes("Recursive remove nonempty '%s' ? Y(es)/N(o) :", path))
            return remove_tree(where.dirfd, where.name, path, true);
        warn_code(err, "Nonempty directory '%s' not removed.\n", path);
        return false;
    }
    warn_code(err, "File '%s' not removed.\n", path);
    return false;
}

}  // namespace

bool remove_file(const ExtractionSettings& opts, const char* path, bool first) {
    return remove_object(opts, path, first, opts.force_remove || opts.replace_in_way);
}

bool remove_in_way(const char* path) {
    struct stat st;
    if (lstat_beneath(path, st) != 0 && errno == ENOENT) return false;
    return remove_file(settings().extraction, path, false);
}

bool remove_parent(const ExtractionSettings& opts, const char* path) {
    return remove_object(opts, path, false, opts.force_remove);
}

}  // namespace trov
