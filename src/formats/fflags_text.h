// The text form of file flags: Linux inode flags (the FS_*_FL bits that
// f_fflags holds) under their conventional BSD-style names, comma-separated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace trov {

// Names of the set flags in table order; bits without a name are left out.
std::string fflags_to_text(uint32_t flags);

// Sets *flags from the names; false when a name is unknown (the known ones
// are still taken).
bool text_to_fflags(const char* text, std::size_t len, uint32_t* flags);

}  // namespace trov
