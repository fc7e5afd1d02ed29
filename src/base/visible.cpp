#include "base/visible.h"

#include <cstdio>
#include <sys/types.h>

namespace trov {
namespace {

bool c0(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F; }
bool c1(unsigned char c) { return c >= 0x80 && c <= 0x9F; }

// Bytes of the UTF-8 sequence at `at`, 0 when none starts there.
size_t utf8_length(std::string_view t, size_t at) {
    unsigned char lead = static_cast<unsigned char>(t[at]);
    size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (lead > 0xF4 || n == 0 || at + n > t.size()) return 0;
    for (size_t i = 1; i < n; i++)
        if ((static_cast<unsigned char>(t[at + i]) & 0xC0) != 0x80) return 0;
    return n;
}

// What replaces the control character at `at`, and how many bytes it takes.
size_t control_at(std::string_view t, size_t at, std::string* shown) {
    unsigned char b = static_cast<unsigned char>(t[at]);
    if (b < 0x80) {
        if (!c0(b)) return 0;
        if (shown) *shown += {'^', static_cast<char>(b ^ 0x40)};
        return 1;
    }
    size_t n = utf8_length(t, at);
    // U+0080 to U+009F: C2 80 to C2 9F.
    if (n == 2 && b == 0xC2 && c1(static_cast<unsigned char>(t[at + 1]))) {
        if (shown) *shown += {'M', '-', '^', static_cast<char>((t[at + 1] & 0x7F) ^ 0x40)};
        return 2;
    }
    if (n != 0 || !c1(b)) return 0;
    if (shown) *shown += {'M', '-', '^', static_cast<char>((b & 0x7F) ^ 0x40)};
    return 1;
}

ssize_t write_visible(void* cookie, const char* data, size_t size) {
    std::string shown = visible_text(std::string_view(data, size));
    FILE* terminal = static_cast<FILE*>(cookie);
    // Nothing waits in the terminal stream's buffer behind this one's.
    if (std::fwrite(shown.data(), 1, shown.size(), terminal) != shown.size() || std::fflush(terminal) != 0) return -1;
    return static_cast<ssize_t>(size);
}

int close_visible(void* cookie) { return std::fflush(static_cast<FILE*>(cookie)); }

}  // namespace

bool has_control(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (control_at(text, i, nullptr)) return true;
        size_t seq = utf8_length(text, i);
        i += seq ? seq : 1;
    }
    return false;
}

std::string visible_text(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t n = control_at(text, i, &shown);
        if (n == 0) {
            size_t seq = utf8_length(text, i);
            n = seq ? seq : 1;
            shown.append(text.substr(i, n));
        }
        i += n;
    }
    return shown;
}

FILE* visible_stream(FILE* terminal) {
    cookie_io_functions_t io{};
    io.write = write_visible;
    io.close = close_visible;
    FILE* f = fopencookie(terminal, "w", io);
    // Line by line, as a terminal stream is.
    if (f) std::setvbuf(f, nullptr, _IOLBF, BUFSIZ);
    return f;
}

}  // namespace trov
