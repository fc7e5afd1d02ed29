// Changing and reporting the working directory (C=, the start directory).
#pragma once

namespace trov {

// chdir with the -debug trace. On failure reports the directory and, when
// exit_on_failure, ends at once with the error number as status (no exit
// handlers); otherwise returns false.
bool dochdir(const char* path, bool exit_on_failure);

// The current directory as an allocated string (free it); fatal on failure.
char* get_working_dir();

}  // namespace trov
