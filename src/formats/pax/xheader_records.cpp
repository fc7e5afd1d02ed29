/*
 * Builds extended header records one after another at the end of the shared record buffer. The
 * public writers turn a time, number, string or number list into text and pass it to add_record,
 * which frames it with its length, keyword and newline and advances the buffer's used count. The
 * length counts its own digits, so digits_for has to settle how many there are before the record
 * can be laid out.
 */
#include "formats/pax/xheader_records.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/messages.h"
#include "formats/charset.h"
#include "formats/pax/xheader_buffer.h"

namespace trov {
namespace {

constexpr long NSEC_PER_SEC = 1000000000;

// Adding a digit lengthens the record, which may call for another digit. A body of 97 takes 2
// digits (99 in all), but 98 would make 100 with 2 digits, so it takes 3 and the record is 101
// long.
std::size_t digits_for(std::size_t body) {
    std::size_t d = 1;
    uint64_t limit = 10;
    while (body + d >= limit) {
        d++;
        limit *= 10;
    }
    return d;
}

// The body is written behind a gap sized for the unconverted value, because the converted length
// is known only afterwards. The 3 added to klen stands for the blank, the '=' and the newline.
void add_record(const char* keyword, std::size_t klen, const char* value, std::size_t vlen, int flags) {
    std::size_t slash = (flags & XS_SLASH) ? 1 : 0;
    std::size_t room = (flags & XS_UTF8) ? 2 * vlen : vlen;
    std::size_t d = digits_for(klen + 3 + vlen + slash);
    // The final extra byte leaves room for one more length digit, which is the most that doubling
    // the value can add.
    char* p = xhdr_reserve(d + 1 + klen + 1 + room + slash + 1 + 1);
    char* body = p + d;
    body[0] = ' ';
    std::memcpy(body + 1, keyword, klen);
    body[1 + klen] = '=';
    char* v = body + 2 + klen;
    std::size_t n;
    if (flags & XS_UTF8) {
        n = to_utf8(value, vlen, v);
    } else {
        if (vlen) std::memcpy(v, value, vlen);
        n = vlen;
    }
    if (slash) v[n++] = '/';
    v[n] = '\n';
    std::size_t blen = klen + 3 + n;
    std::size_t d2 = digits_for(blen);
    // Conversion can change the digit count: a body growing from 97 to 98 bytes must move up by
    // one. The two ranges overlap, hence memmove.
    if (d2 != d) std::memmove(p + d2, body, blen);
    char digits[24];
    // Formatted aside and copied without the NUL, which would otherwise overwrite the blank after
    // the digits.
    std::snprintf(digits, sizeof digits, "%zu", blen + d2);
    std::memcpy(p, digits, d2);
    xhdr_buffer().used += blen + d2;
}

void add_text(const char* keyword, const char* text, std::size_t len) {
    add_record(keyword, std::strlen(keyword), text, len, 0);
}

}  // namespace

std::size_t xrecord_length(std::size_t body) { return body + digits_for(body); }

void xhdr_add_time(const char* keyword, int64_t sec, long nsec, const char* name) {
    if (nsec < 0 || nsec >= NSEC_PER_SEC) {
        warn_code(-1, "Bad '%s' nsec value %ld for '%s' at %lld.\n", keyword, nsec, name ? name : "",
                  static_cast<long long>(xhdr_buffer().position));
        nsec = 0;
    }
    char text[48];
    int n;
    // The fraction counts forward from sec, so a negative time needs its complement. For -2 s and
    // 250000000 ns this prints -(-2 + 1) = 1 and 750000000, giving "-1.750000000". Adding 1 before
    // negating also keeps the smallest int64_t from overflowing.
    if (sec < 0 && nsec > 0) {
        // sec + nsec/1e9 lies between sec and sec + 1.
        n = std::snprintf(text, sizeof text, "-%" PRId64 ".%09ld", -(sec + 1), NSEC_PER_SEC - nsec);
    } else {
        n = std::snprintf(text, sizeof text, "%" PRId64 ".%09ld", sec, nsec);
    }
    add_text(keyword, text, static_cast<std::size_t>(n));
}

void xhdr_add_unsigned(const char* keyword, uint64_t value) {
    char text[24];
    int n = std::snprintf(text, sizeof text, "%" PRIu64, value);
    add_text(keyword, text, static_cast<std::size_t>(n));
}

void xhdr_add_signed(const char* keyword, int64_t value) {
    char text[24];
    int n = std::snprintf(text, sizeof text, "%" PRId64, value);
    add_text(keyword, text, static_cast<std::size_t>(n));
}

void xhdr_add_string(const char* keyword, const char* value, long len, int flags) {
    std::size_t vlen = len < 0 ? std::strlen(value) : static_cast<std::size_t>(len);
    add_record(keyword, std::strlen(keyword), value, vlen, flags);
}

// A count of 0 still writes the record, with an empty value.
void xhdr_add_inodes(const char* keyword, const uint64_t* numbers, int count) {
    std::string text;
    char one[24];
    for (int i = 0; i < count; i++) {
        int n = std::snprintf(one, sizeof one, i ? " %" PRIu64 : "%" PRIu64, numbers[i]);
        text.append(one, static_cast<std::size_t>(n));
    }
    add_text(keyword, text.data(), text.size());
}

}  // namespace trov
