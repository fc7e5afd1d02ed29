// The one consistency check that every personality runs after filling the
// settings, and the checks that follow it.
#pragma once
#include <cstdint>
#include <optional>

#include "base/settings.h"

namespace trov {

struct CheckArgs {
    int old_format = 0;  // -O
    int dodesc = 0;
    int use_tape_variable = 0;  // -T
    char drive_digit = 0;  // '0'..'7', or 0
    int no_fifo = 0;
    std::optional<int64_t> blocks_bytes;  // from blocks=/b=
};

void check_settings(const CheckArgs& args);
// Fewer file arguments than the mode needs is a usage error.
void check_too_few_arguments(int file_args);
// Splits -find arguments into start paths and an expression and checks them.
void handle_find_expression(Settings& s);
bool find_has_expression(const Settings& s);
// Usage of the current personality; exits.
[[noreturn]] void usage(int code);

inline bool creating(const Settings& s) { return s.operation.create != 0; }

// How io is to use the archive for these operations.
ArchiveAccess archive_access_for(const OperationSettings& op);
// Before the archive is first opened: standard input is read in full
// records, and an archive on standard output moves the listing to
// standard error.
void settle_standard_streams(Settings& s);

}  // namespace trov
