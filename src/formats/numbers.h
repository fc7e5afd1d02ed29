// Numeric header fields: octal text and base-256 binary.
//
// Readers are given the width of the field (avail) and never look past it:
// writers that use every digit position leave no terminator, and the next
// field's digits must not run into the number.
//
// Writers put n digits in positions 0..n-1 and a blank at position n; the
// byte after it is left alone.
#pragma once
#include <cstddef>
#include <cstdint>

namespace trov {

// Leading blanks, then octal digits up to the first other byte; wraps at 32
// bits. Empty or non-numeric text gives 0.
uint32_t octal_to_ulong(const char* field, std::size_t avail);

// A 12-byte size-like field: base-256 over the 12 bytes when the first byte
// has its top bit, else octal with 64-bit arithmetic.
uint64_t field_to_ullong(const char* field, std::size_t avail);

// Base-256 over n + 1 bytes (n = 7 for 8-byte fields, 11 for 12-byte
// fields); only the low 32 or 64 bits are kept. A leading 0xFF is not a sign:
// the value reads as a large positive number.
uint32_t base256_to_ulong(const char* field, int n);
uint64_t base256_to_ullong(const char* field, int n);

// Base-256 over n + 1 bytes with a sign: a leading 0xFF makes it the
// two's-complement negative number other archivers write for times before
// 1970. False when the value does not fit 64 signed bits.
bool base256_to_llong(const char* field, int n, int64_t* value);

// n octal digits right-aligned, fill character left of the most significant
// digit, blank at position n. Only the n lowest digits of a longer value are
// written. The forms without fillc use the current format's pr_fillc.
void ulong_to_octal(char* field, uint32_t value, int n, char fillc);
void ulong_to_octal(char* field, uint32_t value, int n);
void ullong_to_octal(char* field, uint64_t value, int n, char fillc);

// As ullong_to_octal, but a value above 0x1FFFFFFFF goes to base-256.
void ullong_to_field(char* field, uint64_t value, int n, char fillc);
void ullong_to_field(char* field, uint64_t value, int n);

// Big-endian with the lowest byte at position n, leftwards until the value
// is exhausted or position 1 is written; then the top bit of position 0 is
// set. Bytes not written keep their content.
void ulong_to_base256(char* field, uint32_t value, int n);
void ullong_to_base256(char* field, uint64_t value, int n);
// All n + 1 bytes, two's complement: a negative value is led by 0xFF, a
// positive one by the top bit set over zeros, as other archivers read them.
void llong_to_base256(char* field, int64_t value, int n);

// The largest value that n octal digits can hold.
constexpr uint64_t octal_max(int n) { return n >= 22 ? ~uint64_t{0} : (uint64_t{1} << (3 * n)) - 1; }

// "WARNING: %s '%llu' in header exceeds local range at %lld.\n" unless
// -nowarn; block_number is the archive's current block.
void report_local_range(const char* name, unsigned long long value, long long block_number);

}  // namespace trov
