// The own command line: option table, help texts and post-processing.
#pragma once

namespace trov {

// Parses argc/argv (argv[0] included) into the settings and runs the
// consistency check; on return argv[0] has been dropped by the caller.
void parse_own_options(int argc, char** argv);

// The format string of the own option table.
extern const char* const own_option_format;
// The same table without "C*" and with the eight drive digits in place of
// the trailing one-character entry, used to step over options while walking
// file arguments.
const char* walk_option_format();

[[noreturn]] void own_usage(int code);
void print_own_help();
void print_own_xhelp();

}  // namespace trov
