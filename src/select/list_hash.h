// The names of a list= file, hashed for fast member selection.
#pragma once
#include <cstdio>
#include <string_view>

#include "base/settings.h"

namespace trov {

// The Linux path limit, the same for the list= names of creation.
constexpr int LIST_NAME_MAX = 4096;

// XOR over the unsigned bytes, each shifted left by its index mod 8, modulo
// the number of buckets. Shared with the other name tables.
unsigned name_hash(std::string_view name, unsigned buckets);

// Reads the names (lines, or NUL-terminated records with -read0) into a new
// table of the given number of buckets, replacing any earlier one. Empty
// names are skipped; names of LIST_NAME_MAX bytes or more are reported and
// skipped whole. A name ends at its first NUL; a CR before the newline is
// part of it.
void list_hash_build(FILE* stream, int buckets, const SelectionSettings& opts);

// True when the name was read from the list file; inverted by -not / -V.
// With list_as_arguments: when the name or a directory above it was read.
bool list_hash_lookup(const char* name);

// Whether some name of the list selected nothing (only counted with
// list_as_arguments); with report, each is named.
bool list_hash_unmatched(bool report);

}  // namespace trov
