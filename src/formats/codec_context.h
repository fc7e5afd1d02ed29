// What a header codec reaches besides the bytes of the header itself: the
// position for its messages and the archive around the header (the data of
// meta members, the header after them, the place to write to). The stream
// room backs it by the archive buffer; tests and the fuzz target by memory.
#pragma once
#include <cstdint>

#include "formats/fileinfo.h"
#include "formats/tar/tcb.h"

namespace trov {

struct CodecContext {
    void* self = nullptr;
    // Block number that messages name.
    int64_t (*position)(void* self) = nullptr;

    // Reading. The verified header after a meta header: 0, or -1 at the end.
    int (*next_header)(void* self, TCB& tcb) = nullptr;
    // Meta-member data and the rest of its last block; false when the
    // archive ends first.
    bool (*read_data)(void* self, char* target, int64_t size) = nullptr;
    bool (*skip_data)(void* self, int64_t size) = nullptr;
    // Passes over the data of a member nobody looks at.
    void (*skip_member)(void* self, FileInfo& info) = nullptr;

    // Writing. A header block; meta-member data padded with NULs to the block.
    void (*write_block)(void* self, const char* block) = nullptr;
    void (*write_data)(void* self, const char* data, int64_t size) = nullptr;

    // Headers that are no block (cpio). Exactly `size` bytes across
    // records; false when the archive ends first.
    bool (*read_bytes)(void* self, char* target, int64_t size) = nullptr;
    bool (*skip_bytes)(void* self, int64_t size) = nullptr;
    // Bytes as they are; a null source writes zero bytes.
    void (*write_bytes)(void* self, const char* data, int64_t size) = nullptr;

    int64_t block() const { return position ? position(self) : 0; }
};

}  // namespace trov
