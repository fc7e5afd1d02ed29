// Moving names and extended-header text between memory and the archive
// buffer through the data loop.
#pragma once
#include <cstdint>

namespace trov {

struct MemCopy {
    char* pointer;     // next byte in memory
    int64_t left;      // bytes still to take (reading: room before the NUL)
    bool append_slash; // writing a directory name: end the data with "/" and NUL
};

// Reading: copies the piece to memory and NUL-terminates after it; bytes
// beyond the room are dropped. Returns count (the piece is consumed).
int64_t copy_to_memory(void* state, char* data, int64_t count);

// Writing: supplies at most the bytes left; returns how many.
int64_t copy_from_memory(void* state, char* data, int64_t count);

}  // namespace trov
