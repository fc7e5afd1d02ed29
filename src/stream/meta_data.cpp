/*
 * Moves meta data through the archive buffer in whole 512-byte blocks: reading and skipping pass
 * over the padding, writing adds it, and an archive that ends too soon ends the run.
 */
#include "stream/meta_data.h"

#include <algorithm>
#include <span>

#include "base/messages.h"
#include "io/buffer.h"

namespace trov {
namespace {

constexpr int64_t BLOCK = 512;

// The archive ended inside a member's meta data.
[[noreturn]] void cannot_recover() {
    warn_code(-1, "Unexpected EOF on input.\n");
    fatal_code(-1, "Cannot recover from error - exiting.\n");
}

void consume(int64_t left) {
    while (left > 0) {
        std::span<char> avail = get_block_for_reading(1);
        if (avail.empty()) cannot_recover();
        int64_t n = std::min<int64_t>(left, static_cast<int64_t>(avail.size()));
        advance_reading(n);
        left -= n;
    }
}

// For 700 bytes this gives 512 - 188 = 324; the outer remainder turns 512 into 0 when size is
// already a multiple, as with 1024.
int64_t padding(int64_t size) { return (BLOCK - size % BLOCK) % BLOCK; }

}  // namespace

void read_meta_data(char* target, int64_t size) {
    if (size > 0 && read_bytes(target, size) != size) cannot_recover();
    consume(padding(size));
}

void skip_meta_data(int64_t size) { consume(size + padding(size)); }

void write_meta_data(const char* source, int64_t size) {
    write_bytes(source, size);
    write_bytes(nullptr, padding(size));
}

}  // namespace trov
