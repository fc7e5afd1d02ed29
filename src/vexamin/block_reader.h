// Reads a stream as 512-byte blocks through one large buffer, so that
// walking headers and skipping member data cost one read per buffer, not
// one per block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace trov::vex {

constexpr std::size_t TAR_BLOCK = 512;

class BlockReader {
public:
    explicit BlockReader(int fd, std::size_t capacity = 1 << 20);

    // The next whole block, or null when the input ends (or fails) before
    // 512 more bytes arrive. The pointer stays valid until the next call.
    const unsigned char* next_block();

    // Skips up to count blocks; returns how many whole blocks were there.
    uint64_t skip_blocks(uint64_t count);

private:
    bool fill();  // one read appended to the buffer; false at end of input

    int fd_;
    std::size_t cap_;
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, Free> buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
};

}  // namespace trov::vex
