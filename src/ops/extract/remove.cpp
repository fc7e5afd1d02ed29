#include "ops/extract/remove.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/messages.h"
#include "base/settings.h"
#include "fs/beneath.h"

namespace trov {

bool remove_file(const ExtractionSettings& opts, const char* path, bool first) {
    // With -remove-first the object was offered for removal already.
    if (opts.remove_first && !first) return false;
    if (!opts.force_remove) {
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
        warn_code(err, "Nonempty directory '%s' not removed.\n", path);
        return false;
    }
    warn_code(err, "File '%s' not removed.\n", path);
    return false;
}

}  // namespace trov
