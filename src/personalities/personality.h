#pragma once
#include "base/settings.h"

namespace trov {
// Personality chosen from the base name of the command.
Personality personality_for(const char* command_base_name);
CommandFamily family_of(Personality p);

// The command line of the current personality into the settings, checked;
// the vector may be replaced (argv[0] stays in it).
void parse_personality_options(int* argc, char*** argv);
// The current personality's short usage; exits with `code`.
[[noreturn]] void personality_usage(int code);
// The option table that steps over options to the next file argument, and
// the one that reads a directory change met on the way.
const char* personality_walk_format();
const char* personality_chdir_format();
}  // namespace trov
