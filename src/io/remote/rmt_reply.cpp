/*
 * Turns the server's byte stream into Reply records, using the small buffer in ReplyReader.
 * read_reply takes a status line, checks its letter and number, and for "E" and "F" also takes the
 * text line behind it. read_data_reply adds the announced data, beginning with bytes that refill
 * already fetched along with the status line. Successful replies consume exactly their own bytes,
 * so that the next one starts in the right place.
 */
#include "io/remote/rmt_reply.h"

#include <cerrno>
#include <cstring>
#include <limits>

namespace trov {
namespace {

bool refill(ReplyReader& r) {
    ssize_t n;
    do n = r.read(r.fd, r.buffer, sizeof r.buffer);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    r.position = 0;
    // Keeps count within the buffer even if the read function reports more than it was asked for.
    r.count = static_cast<size_t>(n) > sizeof r.buffer ? sizeof r.buffer : static_cast<size_t>(n);
    return true;
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Above both 10 and 16, so the "d >= base" test refuses the character.
    return 99;
}

}  // namespace

ReplyKind read_reply_line(ReplyReader& r, char (&line)[RMT_LINE_MAX]) {
    for (size_t n = 0; n < RMT_LINE_MAX; n++) {
        if (r.position >= r.count && !refill(r)) {
            line[n] = '\0';
            return ReplyKind::lost;
        }
        char c = r.buffer[r.position++];
        if (c == '\n') {
            line[n] = '\0';
            return ReplyKind::success;
        }
        line[n] = c;
    }
    // Eighty bytes came without a newline; the last gives way to the terminator.
    line[RMT_LINE_MAX - 1] = '\0';
    return ReplyKind::too_long;
}

bool parse_reply_number(const char* s, int64_t* out) {
    bool negative = *s == '-';
    if (*s == '-' || *s == '+') s++;
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    } else if (s[0] == '0') {
        // The zero stays in place as a digit, so "0" alone is valid and "010" is 8, while "0x"
        // alone fails the next check.
        base = 8;
    }
    if (*s == '\0') return false;
    // Up to 2^63 for a negative number, 2^63 - 1 otherwise.
    uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    uint64_t v = 0;
    for (; *s; s++) {
        int d = digit_value(*s);
        if (d >= base) return false;
        // Tested before multiplying, so v cannot wrap. For a positive decimal, 922337203685477580
        // may be followed by 7 but not by 8.
        if (v > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    *out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

Reply read_reply(ReplyReader& r) {
    Reply reply;
    reply.kind = read_reply_line(r, reply.line);
    if (reply.kind != ReplyKind::success) return reply;
    char kind = reply.line[0];
    if (kind != 'A' && kind != 'E' && kind != 'F') {
        reply.kind = ReplyKind::bad_kind;
        return reply;
    }
    if (!parse_reply_number(reply.line + 1, &reply.value)) {
        reply.kind = ReplyKind::bad_number;
        return reply;
    }
    if (kind == 'A') {
        reply.kind = ReplyKind::success;
        return reply;
    }
    ReplyKind text = read_reply_line(r, reply.text);
    // A text line that is cut off or too long replaces the error kind, since the stream is then
    // out of step.
    reply.kind = text != ReplyKind::success ? text : kind == 'E' ? ReplyKind::error : ReplyKind::fatal_error;
    return reply;
}

bool read_reply_data(ReplyReader& r, char* target, size_t count) {
    size_t buffered = r.count - r.position;
    size_t take = buffered < count ? buffered : count;
    std::memcpy(target, r.buffer + r.position, take);
    r.position += take;
    for (size_t done = take; done < count;) {
        ssize_t n;
        // Asks for no more than is missing, which leaves the next reply's bytes in the stream.
        do n = r.read(r.fd, target + done, count - done);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        done += static_cast<size_t>(n) > count - done ? count - done : static_cast<size_t>(n);
    }
    return true;
}

Reply read_data_reply(ReplyReader& r, char* target, size_t asked) {
    Reply reply = read_reply(r);
    // A negative count goes back with no data read; cast to unsigned it would look huge.
    if (reply.kind != ReplyKind::success || reply.value < 0) return reply;
    if (static_cast<uint64_t>(reply.value) > asked) reply.kind = ReplyKind::too_much;
    else if (!read_reply_data(r, target, static_cast<size_t>(reply.value))) reply.kind = ReplyKind::lost;
    return reply;
}

}  // namespace trov
