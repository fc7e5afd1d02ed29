// The Solaris tar command line (started as "suntar" or a name beginning
// with "t", such as "tar"), translated into the settings.
#pragma once

namespace trov {

// Parses argv (argv[0] included) into the settings and runs the checks;
// ends the program on a usage error, help or version.
void parse_solaris_tar_options(int argc, char** argv);
[[noreturn]] void solaris_tar_usage(int code);
// The option table for stepping over options to the file arguments.
const char* solaris_tar_walk_format();

}  // namespace trov
