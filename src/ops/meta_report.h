// Per-file problems met while applying metadata. Kept in one place so the
// metadata layer and the directory times speak the one problem protocol.
#pragma once
#include "io/archive_stats.h"

namespace trov {

// A problem that is counted but not printed (the settings of set_modes).
void count_meta_problem(Problem problem, const char* name);

// A problem that is counted and printed; err >= 0 adds its system text.
void report_meta_problem(Problem problem, const char* name, int err, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace trov
