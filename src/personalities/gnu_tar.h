// The GNU tar command line (started as "gtar", "gnutar" or any name
// beginning with "g"), translated into the settings. GNU tar options that
// have no counterpart here are refused by name, pointing to the equivalent
// where there is one.
#pragma once

namespace trov {

// Parses argv (argv[0] included) into the settings and runs the checks;
// ends the program on a usage error, a refusal, help or version. Letter
// clusters are split, so the vector may be replaced.
void parse_gnu_tar_options(int* argc, char*** argv);
[[noreturn]] void gnu_tar_usage(int code);
// The option table for stepping over options to the file arguments.
const char* gnu_tar_walk_format();

// Help texts (gnu_tar_help.cpp).
void print_gnu_tar_help();
void print_gnu_tar_xhelp();
void print_gnu_tar_closing_note();

}  // namespace trov
