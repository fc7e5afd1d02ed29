/*
 * Walks the file arguments of a command line and tracks the directory that C= or -C options
 * between them select. The three walks share one scheme: next_file_argument stops at a file, at
 * the end or at another option, which is then parsed with the personality's directory format.
 * next_file_arg moves the caller's position and reports a misplaced option, while the other two
 * work on their own copies of argc and argv and just stop.
 */
#include "driver/file_args.h"

#include <deque>
#include <string>

#include "base/getargs.h"
#include "base/messages.h"
#include "base/settings.h"
#include "driver/check_settings.h"
#include "personalities/personality.h"

namespace trov {

// With nesting on, "a" followed by "b" gives "a/b", and a following "/c" starts afresh as "/c".
// The first value has no previous directory and is returned as it is.
const char* nested_directory(const char* previous, const char* value) {
    if (!settings().selection.chdir_nested || !previous || !value || value[0] == '/') return value;
    // The walks run more than once over the line: each keeps its own names.
    static std::deque<std::string> joined;
    // A deque does not move its elements when it grows, so pointers handed out earlier stay valid.
    return joined.emplace_back(std::string(previous) + "/" + value).c_str();
}

bool next_file_arg(int* pac, char*** pav, const char** dir) {
    const char* fmt = personality_walk_format();
    for (;;) {
        int rc = next_file_argument(pac, pav, fmt);
        if (rc == GA_FILE) {
            if (settings().diagnostics.debug) print_message("%s: Flag/File: '%s'.\n", program_name(), **pav);
            // *pav still points at the file here. The caller has to step past it before the next
            // call, or the same argument is found again.
            return true;
        }
        if (rc == GA_END) return false;
        // Not a skippable option: it has to be a C= option.
        const char* bad = **pav;
        const char* value = nullptr;
        // Both option slots share one variable, so it does not matter which of them matched.
        if (parse_one_option(pac, pav, personality_chdir_format(), {opt(&value), opt(&value)}) != 1 || !value) {
            warn_code(-1, "Badly placed Option: %s.\n", bad);
            if (*pac > 1) warn_code(-1, "Next arg is '%s'.\n", (*pav)[1]);
            usage(EXIT_USAGE);
        }
        *dir = nested_directory(*dir, value);
        if (settings().diagnostics.debug) print_message("%s: Dirp: '%s' Dir: %s.\n", program_name(), bad, value);
    }
}

bool each_file_arg(int argc, char** argv, bool (*fn)(const char* dir, const char* arg, void* context), void* context) {
    const char* fmt = personality_walk_format();
    const char* dir = nullptr;
    for (;;) {
        int rc = next_file_argument(&argc, &argv, fmt);
        if (rc == GA_END) return true;
        if (rc == GA_FILE) {
            if (!fn(dir, *argv, context)) return false;
            argc--;
            argv++;
            continue;
        }
        const char* value = nullptr;
        // False therefore also means an option that could not be parsed, not only that fn stopped
        // the walk.
        if (parse_one_option(&argc, &argv, personality_chdir_format(), {opt(&value), opt(&value)}) != 1) return false;
        dir = nested_directory(dir, value);
    }
}

int count_file_args(int argc, char** argv, bool (*counted)(const char* arg)) {
    const char* fmt = personality_walk_format();
    int count = 0;
    for (;;) {
        int rc = next_file_argument(&argc, &argv, fmt);
        if (rc == GA_END) return count;
        if (rc == GA_FILE) {
            if (!counted || counted(*argv)) count++;
            argc--;
            argv++;
            continue;
        }
        const char* dir = nullptr;
        // The walk itself reports what is badly placed.
        if (parse_one_option(&argc, &argv, personality_chdir_format(), {opt(&dir), opt(&dir)}) != 1) return count;
    }
}

}  // namespace trov
