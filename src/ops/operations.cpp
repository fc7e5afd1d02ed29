/*
 * Supplies the operation entry points for a build that can run none of them: operation_available
 * denies each operation, the entry points that would do the work end the program with a usage
 * error, and the setup and finishing hooks do nothing.
 */
#include "ops/operations.h"

#include "driver/messages.h"

namespace trov {

bool operation_available(Operation) { return false; }

const char* operation_title(Operation op) {
    switch (op) {
    case Operation::create: return "Creating archives";
    case Operation::update: return "Updating archives";
    case Operation::replace: return "Appending to archives";
    case Operation::extract: return "Extraction";
    case Operation::list: return "Listing";
    case Operation::diff: return "Diff";
    case Operation::copy: return "Copy mode";
    case Operation::trace: return "Tracing extraction";
    case Operation::print_artype: return "Printing the archive type";
    }
    // With no default case above, a compiler can warn about an enumerator left without a title;
    // this text serves values outside the list.
    return "This operation";
}

namespace {
// Callers have no code after this call and rely on it not returning.
[[noreturn]] void missing(const char* what) {
    fatal_code(EXIT_USAGE, "%s is not available in this build.\n", what);
}
}  // namespace

void setup_archive() {}
void open_archive_for_run() {}
void prepare_formats() {}
void add_file_argument_pattern(const char*) {}
void close_pattern_list() {}
void start_dump(const char*) { missing("Level dumps"); }
void run_list() { missing("Listing"); }
void run_extract() { missing("Extraction"); }
void run_diff() { missing("Diff"); }
void run_update_scan() { missing("Updating archives"); }
void write_volume_header_now() {}
void create_argument(const char*) { missing("Creating archives"); }
void create_from_list() { missing("Creating archives"); }
void finish_create() {}
void finish_archive() {}
void report_end_of_run() {}
bool problems_reported() { return false; }

}  // namespace trov
