/*
 * Finds ".." components by scanning the string in place.
 */
#include "base/paths.h"

namespace trov {

bool has_dotdot(const char* path) {
    for (const char* p = path; *p; p++) {
        bool start = p == path || p[-1] == '/';
        // Names like "a..b" and "..." don't match.
        if (start && p[0] == '.' && p[1] == '.' && (p[2] == '/' || p[2] == '\0')) return true;
    }
    return false;
}

}  // namespace trov
