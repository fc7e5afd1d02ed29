/*
 * Changes and reads the working directory, reporting failures through the message functions.
 */
#include "base/dirs.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "base/alloc.h"
#include "base/messages.h"
#include "base/settings.h"

namespace trov {

bool dochdir(const char* path, bool exit_on_failure) {
    bool debug = settings().diagnostics.debug != 0;
    if (debug) print_message("dochdir(%s) = ", path);
    // The error number is kept because the trace output may change errno; it is put back before
    // warn_sys reads it.
    int err = chdir(path) < 0 ? errno : 0;
    if (debug) print_message("%d\n", err);
    if (err == 0) return true;
    errno = err;
    warn_sys("Cannot change directory to '%s'.\n", path);
    if (exit_on_failure) std::exit(err);
    return false;
}

char* get_working_dir() {
    size_t size = 1024;
    char* buf = static_cast<char*>(alloc_or_die(size, "working dir"));
    // ERANGE means the buffer was too small, so it doubles from 1024 until the path fits.
    while (!getcwd(buf, size)) {
        if (errno != ERANGE) fatal_sys("Cannot get working directory\n");
        size *= 2;
        buf = static_cast<char*>(realloc_or_die(buf, size, "working dir"));
    }
    return buf;
}

}  // namespace trov
