/*
 * Wraps malloc and realloc so that callers get a usable block or the program ends with a message
 * naming its purpose.
 */
#include "base/alloc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/messages.h"

namespace trov {
namespace {
// The exit status is the error number, so make sure there is one.
void ensure_errno() {
    if (errno == 0) errno = ENOMEM;
}
}  // namespace

void* alloc_or_die(size_t size, const char* label) {
    errno = 0;
    // malloc(0) may return null without having failed, so one byte is asked for and null always
    // means failure.
    void* p = std::malloc(size ? size : 1);
    if (!p) {
        ensure_errno();
        fatal_sys("Cannot allocate memory for %s.\n", label);
    }
    return p;
}

void* realloc_or_die(void* ptr, size_t size, const char* label) {
    errno = 0;
    // Likewise, a zero size must not make realloc free the block.
    void* p = ptr ? std::realloc(ptr, size ? size : 1) : std::malloc(size ? size : 1);
    if (!p) {
        ensure_errno();
        fatal_sys("Cannot realloc memory for %s.\n", label);
    }
    return p;
}

char* save_string(const char* text) {
    size_t len = std::strlen(text) + 1;
    char* p = static_cast<char*>(alloc_or_die(len, "saved string"));
    std::memcpy(p, text, len);
    return p;
}

}  // namespace trov
