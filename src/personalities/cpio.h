// The cpio command line (started as "tcpio" or a name beginning with "c"),
// translated into the settings. Copy-out and pass mode read the names of
// the files from standard input; in copy-in mode the arguments are patterns.
#pragma once

namespace trov {

// Parses argv (argv[0] included) into the settings and runs the checks;
// ends the program on a usage error, a refusal, help or version. Letter
// clusters are split, so the vector may be replaced.
void parse_cpio_options(int* argc, char*** argv);
[[noreturn]] void cpio_usage(int code);
// The option table for stepping over options to the file arguments.
const char* cpio_walk_format();

}  // namespace trov
