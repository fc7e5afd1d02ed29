/*
 * Collects attributes in one shared store and hands them out as an array ended by an entry with
 * null pointers, which f_xattr points to. Since there is a single store, the list must be cleared
 * before another member's attributes are added, and clearing frees all text that earlier f_xattr
 * pointers lead to. The decoders and the encoder are independent of the store.
 */
#include "formats/pax/xattr_list.h"

#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

namespace trov {
namespace {

// entries holds bare pointers into text, so strings are only ever appended until the whole store
// is cleared. Once filled, entries is one longer than keys because of its end marker.
struct Store {
    std::deque<std::string> text;  // deque: entries never move once added
    std::vector<Xattr> entries;
    std::vector<std::string> keys;  // per entry, as the keyword spelt the name
};

Store& store() {
    static Store s;
    return s;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

void xattr_list_clear(FileInfo& info) {
    Store& s = store();
    s.text.clear();
    s.entries.clear();
    s.keys.clear();
    info.f_xattr = nullptr;
}

void xattr_list_add(FileInfo& info, const char* name, std::size_t name_len, const char* value,
                    std::size_t value_len, std::string_view key, bool name_wins) {
    Store& s = store();
    // Copied first, since both the replacing and the appending path need it. A replaced value
    // stays in text until the next clear.
    const std::string& v = s.text.emplace_back(value, value_len);
    // bsdtar writes each attribute under two keywords; the later one counts.
    std::string_view wanted(name, name_len);
    // Bounded by keys so that the end marker, whose name is null, is never compared.
    for (std::size_t i = 0; i < s.keys.size(); i++) {
        Xattr& x = s.entries[i];
        // An entry matches by its name or by a non-empty key, so two spellings of one attribute
        // meet even when their decoded names differ.
        if (x.name != wanted && (key.empty() || s.keys[i] != key)) continue;
        if (name_wins) x.name = s.text.emplace_back(name, name_len).c_str();
        x.value = v.c_str();
        x.value_len = value_len;
        return;
    }
    const std::string& n = s.text.emplace_back(name, name_len);
    // Takes off the old end marker; a new one follows the added entry.
    if (!s.entries.empty()) s.entries.pop_back();
    s.entries.push_back(Xattr{n.c_str(), v.c_str(), value_len});
    s.entries.push_back(Xattr{nullptr, nullptr, 0});
    s.keys.emplace_back(key);
    // Set on every append because the vector may have moved its array.
    info.f_xattr = s.entries.data();
}

bool url_decode(const char* in, std::size_t len, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < len; i++) {
        char c = in[i];
        if (c == '%') {
            if (i + 2 >= len) return false;
            int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // Refuses a raw NUL as well as "%00", as either would end the name early when it is used
        // as a C string.
        if (c == '\0') return false;
        out->push_back(c);
    }
    return true;
}

bool base64_decode(const char* in, std::size_t len, std::string* out) {
    out->clear();
    while (len > 0 && in[len - 1] == '=') len--;
    // A single leftover character carries 6 bits, too few for a byte.
    if (len % 4 == 1) return false;
    uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < len; i++) {
        int v = base64_value(in[i]);
        if (v < 0) return false;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            // Old bits are shifted out of acc unharmed, as only the lowest ones count. "QUI="
            // yields 0x41 and 0x42, "AB", and its last 2 bits are dropped.
            bits -= 8;
            out->push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return true;
}

std::string base64_encode(const char* in, std::size_t len) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
    std::string out;
    for (std::size_t i = 0; i < len; i += 3) {
        // Missing bytes count as zero and their characters become '=': "A" alone gives "QQ==".
        uint32_t v = uint32_t{p[i]} << 16;
        if (i + 1 < len) v |= uint32_t{p[i + 1]} << 8;
        if (i + 2 < len) v |= p[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < len ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < len ? alphabet[v & 63] : '=';
    }
    return out;
}

}  // namespace trov
