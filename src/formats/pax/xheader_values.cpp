/*
 * Turns the text values of extended header records into numbers, times and local strings, and
 * reports those it cannot take. The parsers share scan_digits, which tells malformed input from
 * numbers that are too large, and each parser then checks that the whole value was used up. Signed
 * numbers and times go through scan_signed first; a time may add a fraction. Messages take their
 * block number from the shared parse state, so its position must be set before a value is parsed.
 */
#include "formats/pax/xheader_values.h"

#include <limits>

#include "base/messages.h"
#include "base/settings.h"
#include "formats/pax/xheader_internal.h"
#include "formats/charset.h"

namespace trov {
namespace {

constexpr int64_t NSEC_PER_SEC = 1000000000;

long long blocks() { return static_cast<long long>(xhdr_parse_state().position); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// overflow is kept apart from bad because the digits were well formed: the integer parsers reject
// both, while a time too large is replaced and accepted.
enum class Scan { ok, bad, overflow };

// Digits from value[*i] while they last; the magnitude may reach `limit`.
Scan scan_digits(const char* value, std::size_t len, std::size_t* i, uint64_t limit, uint64_t* out) {
    // At least one digit is required, so an empty value or a lone '-' is bad.
    if (*i >= len || !is_digit(value[*i])) return Scan::bad;
    uint64_t v = 0;
    bool overflow = false;
    for (; *i < len && is_digit(value[*i]); ++*i) {
        unsigned d = static_cast<unsigned>(value[*i] - '0');
        // Tests v * 10 + d against limit without computing it. For 9223372036854775807 and v =
        // 922337203685477580, a digit 7 passes and an 8 overflows. The loop runs on after an
        // overflow so that *i still ends behind the number.
        if (v > (limit - d) / 10) overflow = true;
        else v = v * 10 + d;
    }
    *out = v;
    return overflow ? Scan::overflow : Scan::ok;
}

void overflow_message(const char* keyword, const char* value) {
    warn_code(-1, "Number overflow with '%s' for '%s' in extended header at %lld.\n", value, keyword, blocks());
}

// Signed seconds or number up to the next non-digit.
Scan scan_signed(const char* value, std::size_t len, std::size_t* i, int64_t* out, bool* negative) {
    while (*i < len && (value[*i] == ' ' || value[*i] == '\t')) ++*i;
    *negative = *i < len && value[*i] == '-';
    if (*negative) ++*i;
    // A negative number may reach 2^63, one more than a positive one, so the smallest int64_t can
    // be read; subtracting from 0 in unsigned arithmetic avoids negating it as a signed value.
    uint64_t limit = *negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t magnitude = 0;
    Scan s = scan_digits(value, len, i, limit, &magnitude);
    if (s != Scan::ok) return s;
    *out = *negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return Scan::ok;
}

}  // namespace

// Scans against the full 64-bit range first and applies max afterwards, so a number of 64 bits
// that is merely too big gets the message naming the allowed range. Neither blanks nor a sign are
// accepted.
bool xhdr_unsigned(const char* keyword, const char* value, std::size_t len, uint64_t max, uint64_t* out) {
    std::size_t i = 0;
    uint64_t v = 0;
    Scan s = scan_digits(value, len, &i, std::numeric_limits<uint64_t>::max(), &v);
    if (s == Scan::overflow) {
        overflow_message(keyword, value);
        return false;
    }
    // Characters left over after the digits, as in "12a", make the value bad.
    if (s == Scan::bad || i != len) {
        warn_code(-1, "Bad %s number '%s' for '%s' in extended header at %lld.\n", "unsigned", value, keyword,
                  blocks());
        return false;
    }
    if (v > max) {
        warn_code(-1, "Value '%s' is out of range 0..%llu for '%s' in extended header at %lld.\n", value,
                  static_cast<unsigned long long>(max), keyword, blocks());
        return false;
    }
    *out = v;
    return true;
}

bool xhdr_signed(const char* keyword, const char* value, std::size_t len, int64_t* out) {
    std::size_t i = 0;
    int64_t v = 0;
    bool negative = false;
    Scan s = scan_signed(value, len, &i, &v, &negative);
    if (s == Scan::overflow) {
        overflow_message(keyword, value);
        return false;
    }
    if (s == Scan::bad || i != len) {
        warn_code(-1, "Bad %s number '%s' for '%s' in extended header at %lld.\n", "signed", value, keyword,
                  blocks());
        return false;
    }
    *out = v;
    return true;
}

// Accepts a time too large for int64_t by substituting the dump date with a warning; only
// malformed text returns false.
bool xhdr_timespec(const char* keyword, const char* value, std::size_t len, FileTime* out) {
    std::size_t i = 0;
    int64_t sec = 0;
    bool negative = false;
    Scan s = scan_signed(value, len, &i, &sec, &negative);
    int64_t nsec = 0;
    // The fraction is read even after an overflow, so that trailing garbage is still reported as a
    // bad timespec.
    if (s != Scan::bad && i < len && value[i] == '.') {
        i++;
        int64_t scale = NSEC_PER_SEC / 10;
        // The first digit weighs 100000000, so ".25" gives 200000000 + 50000000. After nine digits
        // scale is 0 and further digits are consumed without effect: the time is truncated, not
        // rounded.
        for (; i < len && is_digit(value[i]); i++, scale /= 10) nsec += (value[i] - '0') * scale;
    }
    if (s == Scan::bad || i != len) {
        warn_code(-1, "Bad timespec '%s' for '%s' in extended header at %lld.\n", value, keyword, blocks());
        return false;
    }
    // The second case would need one second less than the smallest int64_t, so it counts as out of
    // range as well.
    if (s == Scan::overflow || (negative && nsec > 0 && sec == std::numeric_limits<int64_t>::min())) {
        xhdr_range_warning(keyword, value, len);
        out->sec = settings().derived.dump_date.sec;
        out->nsec = settings().derived.dump_date.usec * 1000;
        return true;
    }
    if (negative && nsec > 0) {
        // -S.F is -S - 0.F: one second less and the complement of the fraction.
        sec -= 1;
        nsec = NSEC_PER_SEC - nsec;
    }
    out->sec = sec;
    out->nsec = static_cast<int32_t>(nsec);
    return true;
}

void xhdr_range_warning(const char* keyword, const char* value, std::size_t len) {
    warn_code(-1, "WARNING: %s '%.*s' in extended header at %lld exceeds local range.\n", keyword,
              static_cast<int>(len), value, blocks());
}

void xhdr_too_long_warning(const char* keyword, const char* value, std::size_t len) {
    warn_code(-1, "WARNING: %s '%.*s' in extended header at %lld too long, ignoring.\n", keyword,
              static_cast<int>(len), value, blocks());
}

bool xhdr_local_text(const char* keyword, const char* value, std::size_t len, bool binary, char* out,
                     std::size_t* out_len) {
    // Binary values are copied byte for byte, including bytes that are no valid UTF-8.
    if (binary) {
        for (std::size_t i = 0; i < len; i++) out[i] = value[i];
        out[len] = '\0';
        *out_len = len;
        return true;
    }
    if (from_utf8(value, len, out, out_len)) return true;
    warn_code(-1, "Bad UTF-8 arg '%s' for '%s' in extended header at %lld.\n", value, keyword, blocks());
    return false;
}

}  // namespace trov
