/*
 * Settles whether local text is UTF-8 or ISO 8859-1 and converts between that set and UTF-8. Both
 * converters ask local_charset() first: under UTF-8 they copy the bytes, otherwise they translate
 * one character at a time. The choice sits in a single variable shared by the whole process, so
 * changing it affects every later conversion. valid_utf8() stands apart and gives the same answer
 * under either set.
 */
#include "formats/charset.h"

#include <cstdint>
#include <cstring>
#include <langinfo.h>
#include <locale.h>

namespace trov {
namespace {

// Holds a Charset as an int, so that -1 can mean "not decided yet".
int g_charset = -1;

bool is_latin1_name(const char* cs) {
    return std::strcmp(cs, "ISO-8859-1") == 0 || std::strcmp(cs, "ISO_8859-1") == 0 ||
           std::strcmp(cs, "ISO8859-1") == 0 || std::strcmp(cs, "LATIN1") == 0;
}

Charset charset_from_environment() {
    // A separate locale object lets the codeset be read without changing the locale the process
    // runs under. If the environment names a locale that cannot be loaded, UTF-8 is assumed.
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return Charset::utf8;
    Charset cs = is_latin1_name(nl_langinfo_l(CODESET, loc)) ? Charset::latin1 : Charset::utf8;
    freelocale(loc);
    return cs;
}

// Continuation bytes that follow a lead byte this high.
std::size_t continuation_count(unsigned char lead) {
    if (lead < 0xE0) return 1;
    if (lead < 0xF0) return 2;
    if (lead <= 0xF7) return 3;
    if (lead <= 0xFB) return 4;
    return 5;
}

}  // namespace

Charset local_charset() {
    if (g_charset < 0) g_charset = static_cast<int>(charset_from_environment());
    return static_cast<Charset>(g_charset);
}

// Called before the first local_charset(), this keeps the environment from being consulted at all.
void set_local_charset(Charset cs) { g_charset = static_cast<int>(cs); }

bool valid_utf8(const char* text, std::size_t len) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < len) {
        unsigned char c = p[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        std::size_t n;
        uint32_t cp;
        // C0 and C1 could only begin overlong forms, and F5 upwards only values beyond U+10FFFF,
        // so none of them is accepted as a lead.
        if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
        else return false;
        for (std::size_t k = 1; k <= n; k++) {
            // The length is tested before the byte is read, so a sequence cut off by the end of
            // the text is invalid. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
            if (i + k >= len || (p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::size_t to_utf8(const char* in, std::size_t len, char* out) {
    if (local_charset() == Charset::utf8) {
        std::memcpy(out, in, len);
        return len;
    }
    std::size_t o = 0;
    for (std::size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            out[o++] = static_cast<char>(c);
        } else if (c < 0xC0) {
            out[o++] = static_cast<char>(0xC2);
            out[o++] = static_cast<char>(c);
        } else {
            out[o++] = static_cast<char>(0xC3);
            // Clearing bit 0x40 leaves a continuation byte: E9 becomes C3 A9.
            out[o++] = static_cast<char>(c & ~0x40);
        }
    }
    return o;
}

bool from_utf8(const char* in, std::size_t len, char* out, std::size_t* out_len) {
    if (local_charset() == Charset::utf8) {
        std::memcpy(out, in, len);
        out[len] = '\0';
        *out_len = len;
        return true;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
    bool ok = true;
    std::size_t o = 0;
    std::size_t i = 0;
    while (i < len) {
        unsigned char c = p[i++];
        if (c < 0x80) {
            out[o++] = static_cast<char>(c);
            continue;
        }
        // Leads above C3 encode values that do not fit in one byte. C3 A9 gives A9 | 40 = E9. A
        // lead that is the last byte fails the i < len test and ends up as '_'.
        if (c >= 0xC0 && c <= 0xC3 && i < len) {
            unsigned char next = p[i++];
            unsigned char v = c == 0xC0 ? (next & 0x7F) : c == 0xC1 ? ((next & 0x7F) | 0x40)
                            : c == 0xC2 ? next : (next | 0x40);
            out[o++] = static_cast<char>(v);
            continue;
        }
        ok = false;
        out[o++] = '_';
        if (c >= 0xFE) {
            while (i < len && p[i] >= 0xC0) i++;
        } else {
            std::size_t skip = continuation_count(c);
            // The lead is already consumed, so only its continuation bytes are passed over and E2
            // 82 AC yields a single '_'. Comparing with len - i keeps i from running past the end.
            i = len - i < skip ? len : i + skip;
        }
    }
    out[o] = '\0';
    *out_len = o;
    return ok;
}

}  // namespace trov
