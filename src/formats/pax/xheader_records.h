// Writers of extended header records: "LEN KEYWORD=VALUE\n", where LEN counts
// the whole record, its own digits included. Each appends one record to the
// record buffer.
#pragma once
#include <cstddef>
#include <cstdint>

namespace trov {

// The whole length of a record whose part from the blank to the newline
// has `body` bytes.
std::size_t xrecord_length(std::size_t body);

// String record flags.
constexpr int XS_SLASH = 1;  // append '/'
constexpr int XS_UTF8 = 2;   // convert from the local set

// Seconds and nine digits of nanoseconds, as the decimal number they are
// together (-1 s + 0.5 s is "-0.500000000"). A nanosecond value out of
// range is reported for `name` and written as 0.
void xhdr_add_time(const char* keyword, int64_t sec, long nsec, const char* name);
void xhdr_add_unsigned(const char* keyword, uint64_t value);
void xhdr_add_signed(const char* keyword, int64_t value);
// len < 0: value is NUL-terminated.
void xhdr_add_string(const char* keyword, const char* value, long len, int flags);
// Decimal numbers separated by blanks.
void xhdr_add_inodes(const char* keyword, const uint64_t* numbers, int count);

}  // namespace trov
