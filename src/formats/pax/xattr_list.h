// The extended attributes of the member being read, as f_xattr points to
// them, and the decoding of the URL-encoded names and base64 values that
// bsdtar's pax headers use.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "formats/fileinfo.h"

namespace trov {

// Drops the list; f_xattr becomes null.
void xattr_list_clear(FileInfo& info);
// Appends one entry (the value gets a NUL after it) and points f_xattr at
// the list; a name already in the list gets the new value instead. key is
// the name as the keyword spelt it: bsdtar writes each attribute under two
// keywords with the same escaped spelling, one of which (name_wins) decodes
// the name fully; entries with the same key are one attribute.
void xattr_list_add(FileInfo& info, const char* name, std::size_t name_len, const char* value,
                    std::size_t value_len, std::string_view key = {}, bool name_wins = false);

// "%XX" escapes; false on a broken escape or a decoded NUL.
bool url_decode(const char* in, std::size_t len, std::string* out);
// Standard alphabet, padding optional; false on any other byte.
bool base64_decode(const char* in, std::size_t len, std::string* out);
// Standard alphabet with padding.
std::string base64_encode(const char* in, std::size_t len);

}  // namespace trov
