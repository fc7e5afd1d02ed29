// Classification of the first bytes of an archive by the magic numbers of
// the compression programs that can be put between us and the medium.
#pragma once
#include <cstddef>

namespace trov {

enum : int {
    C_UNKNOWN = 0,
    C_PACK = 1,
    C_GZIP = 2,
    C_LZW = 3,
    C_FREEZE = 4,
    C_LZH = 5,
    C_PKZIP = 6,
    C_BZIP2 = 7,
    C_XZ = 8,
    C_ZSTD = 9,
    C_LZ4 = 10,
    C_LZIP = 11,
    C_LZOP = 12,
};

// The types that no option names: compress-program= takes the type's name.
inline bool named_by_program(int type) { return type >= C_XZ && type <= C_LZOP; }

// Type of the block's first bytes; `count` is how many of them are valid.
int compression_type(const char* block, std::size_t count);
// "unknown" for 0 and for any number beyond the table.
const char* compression_name(int type);

// What the archive opening found in the first block of a plain file (0
// when nothing, or when the archive was not examined).
int found_compression();
void set_found_compression(int type);

}  // namespace trov
