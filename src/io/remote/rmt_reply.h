// Replies of a remote tape server, read from an untrusted connection: lines
// of at most 79 characters, status numbers checked for range, and data never
// more than was asked for. Pure byte handling over a read function, so that
// tests and the fuzz target can feed it anything.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace trov {

constexpr size_t RMT_REPLY_BUFFER = 128;
constexpr size_t RMT_LINE_MAX = 80;  // with the end of the text

struct ReplyReader {
    int fd = -1;
    ssize_t (*read)(int fd, char* buf, size_t count) = nullptr;
    char buffer[RMT_REPLY_BUFFER];
    size_t position = 0;
    size_t count = 0;
};

enum class ReplyKind {
    success,       // "A<number>"
    error,         // "E<number>" and a text line: the request failed
    fatal_error,   // "F<number>" and a text line: the connection is gone
    lost,          // the connection ended or failed
    too_long,      // no newline within RMT_LINE_MAX bytes
    bad_kind,      // a line that is none of the above
    bad_number,    // a status line whose number is missing, garbled or too large
    too_much,      // a read answered with more bytes than asked for
};

struct Reply {
    ReplyKind kind = ReplyKind::lost;
    int64_t value = 0;                 // the number of A, E and F lines
    char line[RMT_LINE_MAX] = {};      // the status line as received
    char text[RMT_LINE_MAX] = {};      // the error text of E and F
};

// One line without its newline, NUL-terminated in `line`.
ReplyKind read_reply_line(ReplyReader& r, char (&line)[RMT_LINE_MAX]);
Reply read_reply(ReplyReader& r);
// Exactly `count` data bytes: first what is buffered, then read directly.
bool read_reply_data(ReplyReader& r, char* target, size_t count);
// The reply to a read of `asked` bytes: the status, then as many bytes as
// it announces into `target`, never more than `asked`. A success whose data
// did not all arrive is `lost`.
Reply read_data_reply(ReplyReader& r, char* target, size_t asked);
// The number of a status line: optional sign, then base by prefix (0x
// hex, 0 octal, else decimal), digits to the end; false on anything else
// or on overflow.
bool parse_reply_number(const char* text, int64_t* out);

}  // namespace trov
