// Allocation that ends the program on failure, naming what the memory was for.
// Memory comes from malloc; release it with free.
#pragma once
#include <cstddef>

namespace trov {

// "Cannot allocate memory for <label>." with the system error on failure.
void* alloc_or_die(size_t size, const char* label);
// Reallocates (allocates when ptr is null); "Cannot realloc memory for <label>."
void* realloc_or_die(void* ptr, size_t size, const char* label);
// An allocated copy of text (label "saved string").
char* save_string(const char* text);

}  // namespace trov
