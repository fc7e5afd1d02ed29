#pragma once

namespace trov {
// With -C dirs nested (GNU tar): a relative value joined to the previous
// directory; otherwise the value itself.
const char* nested_directory(const char* previous, const char* value);
// Steps to the next file argument, applying every C=/-C met on the way.
// Returns false at the end; *dir is the last C= value seen (unchanged when
// none was met).
bool next_file_arg(int* pac, char*** pav, const char** dir);
// The number of file arguments that walk reaches (those that `counted`
// accepts, when given), silently.
// Calls fn for each file argument with the C= directory it is taken from
// (nullptr: none), silently, while fn returns true; false when it did not.
bool each_file_arg(int argc, char** argv, bool (*fn)(const char* dir, const char* arg, void* context), void* context);
int count_file_args(int argc, char** argv, bool (*counted)(const char* arg) = nullptr);
}  // namespace trov
