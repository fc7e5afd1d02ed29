// Whole-directory listings in one compact buffer, the layout dump archives
// store: per entry a flag byte (1 when read), the name and its NUL; an extra
// NUL where the next flag byte would be closes the listing.
#pragma once
#include <cstddef>
#include <cstdint>

namespace trov {

// Reads the directory without "." and "..", in the order the system returns
// the entries. nullptr when it cannot be opened. count: entries; length:
// bytes including the closing NUL; inodes: a parallel allocated array. Each
// result pointer may be null. The listing and the inode array are malloc'd.
char* fetchdir(const char* path, int* count, size_t* length, uint64_t** inodes);
// The same for the directory open on fd (which stays open), except that
// each flag byte is the entry's d_type + 1 (DT_UNKNOWN gives 1), so that a
// walk can tell directories without examining every entry.
char* fetchdir_fd(int fd, int* count, size_t* length, uint64_t** inodes);

// Pointers to the entries (their flag bytes) ordered by name as unsigned
// bytes, closed by a null pointer; malloc'd. A null or negative *count is
// computed from the listing (and stored when count is not null).
char** sortdir(char* listing, int* count);

// Merges two sorted views. Entries only in A (only in B) go to only_a
// (only_b) when given, which need room for count_a (count_b) pointers; their
// numbers to n_only_a and n_only_b when given. Returns the sum of both.
int compare_dir(int count_a, int count_b, char* const* sorted_a, char* const* sorted_b, char** only_a,
                char** only_b, int* n_only_a, int* n_only_b);

}  // namespace trov
