/*
 * Recognises a compressed archive by comparing its leading bytes with known signatures, and
 * translates the resulting number into a printable name. The stored result of the archive opening
 * is separate: classifying a block does not change it.
 */
#include "io/compression_type.h"

#include <cstring>

namespace trov {
namespace {

int g_found = C_UNKNOWN;

// Indexed by the C_ constants, so the order has to follow the enum, with the C_LZOP entry last.
constexpr const char* names[] = {"unknown", "pack", "gzip", "lzw", "freeze", "lzh", "pkzip", "bzip2", "xz", "zstd", "lz4", "lzip", "lzop"};

}  // namespace

int compression_type(const char* block, std::size_t count) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(block);
    if (count >= 2 && b[0] == 0x1F) {
        switch (b[1]) {
        case 0x1E: return C_PACK;
        case 0x8B: return C_GZIP;
        case 0x9D: return C_LZW;
        case 0x9E: return C_FREEZE;
        case 0xA0: return C_LZH;
        default: break;
        }
    }
    if (count >= 4 && b[0] == 'P' && b[1] == 'K' && b[2] == 3 && b[3] == 4) return C_PKZIP;
    if (count >= 3 && b[0] == 'B' && b[1] == 'Z' && b[2] == 'h') return C_BZIP2;
    if (count >= 6 && b[0] == 0xFD && b[1] == '7' && b[2] == 'z' && b[3] == 'X' && b[4] == 'Z' && b[5] == 0)
        return C_XZ;
    if (count >= 4 && b[0] == 0x28 && b[1] == 0xB5 && b[2] == 0x2F && b[3] == 0xFD) return C_ZSTD;
    if (count >= 4 && b[0] == 0x04 && b[1] == 0x22 && b[2] == 0x4D && b[3] == 0x18) return C_LZ4;
    if (count >= 4 && b[0] == 'L' && b[1] == 'Z' && b[2] == 'I' && b[3] == 'P') return C_LZIP;
    // Compared with an explicit length, because the signature contains a zero byte at which a
    // string comparison would stop.
    if (count >= 9 && b[0] == 0x89 && std::memcmp(b + 1, "LZO\0\r\n\x1a\n", 8) == 0) return C_LZOP;
    return C_UNKNOWN;
}

const char* compression_name(int type) {
    if (type < 0 || type > C_LZOP) return names[C_UNKNOWN];
    return names[type];
}

int found_compression() { return g_found; }
void set_found_compression(int type) { g_found = type; }

}  // namespace trov
