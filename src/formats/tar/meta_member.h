// The header of a meta member (extended header, long-name record): a
// regular-file header of mode 0600, ids and time 0, in the current format.
#pragma once
#include <cstdint>

#include "formats/codec_context.h"

namespace trov {

// Writes the header block; the caller writes the data after it.
void write_meta_header(const char* name, uint32_t xftype, char typeflag, int64_t size, const CodecContext& ctx);

}  // namespace trov
