/*
 * Converts header fields between integers and their two written forms, octal text and big-endian
 * base-256. Templates do the work for 32 and 64 bits, and the public functions choose the width,
 * the fill character and the form. The top bit of a field's first byte marks base-256, which is
 * how field_to_ullong tells the forms apart.
 */
#include "formats/numbers.h"

#include "base/messages.h"
#include "base/settings.h"
#include "formats/props.h"

namespace trov {
namespace {

template <typename T>
T parse_octal(const char* field, std::size_t avail) {
    std::size_t i = 0;
    while (i < avail && field[i] == ' ') i++;
    T value = 0;
    for (; i < avail && field[i] >= '0' && field[i] <= '7'; i++)
        value = static_cast<T>(value * 8 + static_cast<T>(field[i] - '0'));
    return value;
}

template <typename T>
T parse_base256(const char* field, int n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(field);
    // The top bit is the marker and not part of the number. n is the index of the last byte, not a
    // count: 0x80, zeros, then 0x01 0x00 reads as 256.
    T value = p[0] & 0x7F;
    for (int i = 1; i <= n; i++) value = static_cast<T>((value << 8) | p[i]);
    return value;
}

template <typename T>
void put_octal(char* field, T value, int n, char fillc) {
    field[n] = ' ';
    int i = n - 1;
    // Runs at least once so that 0 still gets a digit. Value 8 with n = 3 and fill '0' gives "010"
    // and the blank.
    do {
        field[i--] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    } while (value != 0 && i >= 0);
    while (i >= 0) field[i--] = fillc;
}

template <typename T>
void put_base256(char* field, T value, int n) {
    int i = n;
    do {
        field[i--] = static_cast<char>(value & 0xFF);
        value >>= 8;
    } while (value != 0 && i >= 1);
    // Only the marker is added here. Bits already in position 0, and bytes the loop did not reach,
    // would be read back as part of the number, so the field should be zeroed beforehand.
    field[0] = static_cast<char>(field[0] | 0x80);
}

}  // namespace

uint32_t octal_to_ulong(const char* field, std::size_t avail) {
    return parse_octal<uint32_t>(field, avail);
}

uint64_t field_to_ullong(const char* field, std::size_t avail) {
    // The base-256 branch reads 12 bytes whatever avail says, so the field must be that wide.
    if (avail > 0 && (field[0] & 0x80)) return base256_to_ullong(field, 11);
    return parse_octal<uint64_t>(field, avail);
}

uint32_t base256_to_ulong(const char* field, int n) { return parse_base256<uint32_t>(field, n); }

uint64_t base256_to_ullong(const char* field, int n) { return parse_base256<uint64_t>(field, n); }

bool base256_to_llong(const char* field, int n, int64_t* value) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(field);
    bool negative = p[0] == 0xFF;
    unsigned char fill = negative ? 0xFF : 0x00;
    // Bytes above the low eight must be pure sign extension.
    int low = n + 1 > 8 ? n + 1 - 8 : 0;
    // With n = 11, low is 4: bytes 0 to 3 may hold only the sign, bytes 4 to 11 the value. With n
    // = 7 there is nothing to check.
    for (int i = 0; i < low; i++)
        if ((i == 0 ? (negative ? 0xFF : p[0] & 0x7F) : p[i]) != fill) return false;
    uint64_t bits = negative ? ~uint64_t{0} : 0;
    for (int i = low; i <= n; i++) bits = (bits << 8) | (i == 0 && !negative ? p[0] & 0x7F : p[i]);
    // The top bit must agree with the sign: a positive field whose low eight bytes start with 0x80
    // is 2^63 or more and would turn negative.
    if (negative != ((bits >> 63) != 0)) return false;
    *value = static_cast<int64_t>(bits);
    return true;
}

void ulong_to_octal(char* field, uint32_t value, int n, char fillc) {
    put_octal(field, value, n, fillc);
}

void ulong_to_octal(char* field, uint32_t value, int n) {
    put_octal(field, value, n, props().pr_fillc);
}

void ullong_to_octal(char* field, uint64_t value, int n, char fillc) {
    put_octal(field, value, n, fillc);
}

void ullong_to_field(char* field, uint64_t value, int n, char fillc) {
    // The limit is 33 bits, exactly what 11 octal digits hold.
    if (value > 0x1FFFFFFFFULL)
        ullong_to_base256(field, value, n);
    else
        put_octal(field, value, n, fillc);
}

void ullong_to_field(char* field, uint64_t value, int n) {
    ullong_to_field(field, value, n, props().pr_fillc);
}

void ulong_to_base256(char* field, uint32_t value, int n) { put_base256(field, value, n); }

void ullong_to_base256(char* field, uint64_t value, int n) { put_base256(field, value, n); }

void llong_to_base256(char* field, int64_t value, int n) {
    const uint64_t fill = value < 0 ? uint64_t{0xFF} << 56 : 0;
    uint64_t bits = static_cast<uint64_t>(value);
    for (int i = n; i >= 0; i--) {
        field[i] = static_cast<char>(bits & 0xFF);
        // The shift is unsigned and brings in zeros, so the sign byte is put back at each step.
        // This way -2 with n = 11 becomes eleven 0xFF bytes and 0xFE.
        bits = (bits >> 8) | fill;
    }
    if (value >= 0) field[0] = static_cast<char>(field[0] | 0x80);
}

void report_local_range(const char* name, unsigned long long value, long long block_number) {
    if (settings().diagnostics.nowarn) return;
    warn_code(-1, "WARNING: %s '%llu' in header exceeds local range at %lld.\n", name, value,
              block_number);
}

}  // namespace trov
