// The growable buffer in which extended header records are assembled for
// writing and into which an extended header is read.
#pragma once
#include <cstddef>
#include <cstdint>

namespace trov {

struct XhdrBuffer {
    char* data = nullptr;
    std::size_t size = 0;  // allocated
    std::size_t used = 0;
    int64_t position = 0;  // block number for the messages of the records being built
};

// The buffer in use.
XhdrBuffer& xhdr_buffer();

// Room for `more` bytes after the used part; grows by the request rounded
// up to the page size. Failure is fatal.
char* xhdr_reserve(std::size_t more);

// Hands the buffer in use to the caller and puts a fresh, empty one in its
// place; xhdr_restore frees the fresh one and brings the saved one back.
XhdrBuffer xhdr_save();
void xhdr_restore(const XhdrBuffer& saved);

std::size_t xhdr_used();

// Frees the buffer in use (tests).
void xhdr_release();

}  // namespace trov
