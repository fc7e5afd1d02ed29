#include "vexamin/block_reader.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "base/messages.h"

namespace trov::vex {

namespace {
constexpr std::size_t PAGE = 4096;
}

// Page alignment matters: the kernel copies into a buffer that is off by a
// few bytes from the page cache's alignment several times slower.
BlockReader::BlockReader(int fd, std::size_t capacity)
    : fd_(fd),
      cap_(capacity < PAGE ? PAGE : (capacity + PAGE - 1) / PAGE * PAGE),
      buf_(static_cast<unsigned char*>(std::aligned_alloc(PAGE, cap_))) {
    if (!buf_) fatal_code(EXIT_USAGE, "Cannot allocate the read buffer.\n");
}

bool BlockReader::fill() {
    if (eof_) return false;
    for (;;) {
        ssize_t n = ::read(fd_, buf_.get() + len_, cap_ - len_);
        if (n > 0) {
            len_ += static_cast<std::size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the input like end of file: the caller reports
        // the block it could not get.
        eof_ = true;
        return false;
    }
}

const unsigned char* BlockReader::next_block() {
    if (len_ - pos_ < TAR_BLOCK) {
        std::size_t rest = len_ - pos_;
        if (rest && pos_) std::memmove(buf_.get(), buf_.get() + pos_, rest);
        pos_ = 0;
        len_ = rest;
        while (len_ < TAR_BLOCK)
            if (!fill()) return nullptr;
    }
    const unsigned char* block = buf_.get() + pos_;
    pos_ += TAR_BLOCK;
    return block;
}

uint64_t BlockReader::skip_blocks(uint64_t count) {
    uint64_t want = count * TAR_BLOCK;  // count < 2^37: sizes have 12 octal digits
    uint64_t done = 0;
    for (;;) {
        uint64_t avail = len_ - pos_;
        uint64_t take = avail < want - done ? avail : want - done;
        pos_ += static_cast<std::size_t>(take);
        done += take;
        if (done == want) return count;
        // Buffer used up: refill it from the start, whole.
        std::size_t keep = len_ - pos_;  // 0 here
        pos_ = 0;
        len_ = keep;
        if (!fill()) return done / TAR_BLOCK;
    }
}

}  // namespace trov::vex
