/*
 * Counts each metadata problem and, for those to be printed, hands the format and its arguments on
 * to vwarn_code.
 */
#include "ops/meta_report.h"

#include <cstdarg>

#include "driver/messages.h"

namespace trov {

void count_meta_problem(Problem problem, const char*) { count_problem(problem); }

void report_meta_problem(Problem problem, const char*, int err, const char* fmt, ...) {
    count_problem(problem);
    va_list ap;
    va_start(ap, fmt);
    vwarn_code(err, fmt, ap);
    va_end(ap);
}

}  // namespace trov
