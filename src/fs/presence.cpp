#include "fs/presence.h"

#include <sys/xattr.h>

#include <cstring>
#include <vector>

namespace trov {
namespace {

bool is_acl_name(const char* name) {
    return std::strcmp(name, "system.posix_acl_access") == 0 || std::strcmp(name, "system.posix_acl_default") == 0;
}

}  // namespace

// The system keeps a minimal access ACL as the permission bits alone, so
// the attribute exists only for an extended one.
bool path_has_acl(const char* path) {
    return lgetxattr(path, "system.posix_acl_access", nullptr, 0) > 0 ||
           lgetxattr(path, "system.posix_acl_default", nullptr, 0) > 0;
}

bool path_has_xattrs(const char* path) {
    for (int tries = 0; tries < 3; tries++) {
        ssize_t size = llistxattr(path, nullptr, 0);
        if (size <= 0) return false;
        std::vector<char> names(static_cast<size_t>(size));
        ssize_t got = llistxattr(path, names.data(), names.size());
        if (got < 0) continue;  // grown meanwhile
        for (ssize_t i = 0; i < got; i += static_cast<ssize_t>(std::strlen(&names[i])) + 1)
            if (!is_acl_name(&names[i])) return true;
        return false;
    }
    return false;
}

}  // namespace trov
