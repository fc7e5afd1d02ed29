// Number, time and text values of extended header records, with their
// messages. Values are NUL-terminated at value[len]; every message names the
// value, the keyword and the current block number. On failure the output is
// left alone.
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/fileinfo.h"

namespace trov {

// Decimal 0..max.
bool xhdr_unsigned(const char* keyword, const char* value, std::size_t len, uint64_t max, uint64_t* out);
// Blanks and tabs, one optional '-', decimal digits.
bool xhdr_signed(const char* keyword, const char* value, std::size_t len, int64_t* out);
// Seconds with an optional fraction, read as the decimal number it is.
bool xhdr_timespec(const char* keyword, const char* value, std::size_t len, FileTime* out);

// "WARNING: %s '%.*s' in extended header at %lld exceeds local range.\n"
void xhdr_range_warning(const char* keyword, const char* value, std::size_t len);
// "WARNING: %s '%.*s' in extended header at %lld too long, ignoring.\n"
void xhdr_too_long_warning(const char* keyword, const char* value, std::size_t len);

// A UTF-8 value in the local set into out (room for len + 1 bytes). Values
// pass unchanged when `binary`. On a character with no local form the value
// is still stored, the message printed and false returned.
bool xhdr_local_text(const char* keyword, const char* value, std::size_t len, bool binary, char* out,
                     std::size_t* out_len);

}  // namespace trov
