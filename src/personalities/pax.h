// The pax command line (started as "tpax" or a name beginning with "p"),
// translated into the settings. The mode follows from -r and -w.
#pragma once

namespace trov {

// Parses argv (argv[0] included) into the settings and runs the checks;
// ends the program on a usage error, a refusal, help or version. Letter
// clusters are split, so the vector may be replaced.
void parse_pax_options(int* argc, char*** argv);
[[noreturn]] void pax_usage(int code);
// The option table for stepping over options to the file arguments.
const char* pax_walk_format();

}  // namespace trov
