// The local character set of names and texts, and their conversion to and
// from the UTF-8 that extended headers carry.
//
// The local set comes from the locale. Under UTF-8 (and in the C locale,
// where Linux names are UTF-8 or plain bytes) values pass unchanged; under
// ISO 8859-1 they are converted byte by byte. A local value that is no
// valid UTF-8 is written byte for byte under "hdrcharset=BINARY".
#pragma once
#include <cstddef>

namespace trov {

enum class Charset { utf8, latin1 };

// Taken from LC_CTYPE of the environment on first use.
Charset local_charset();
void set_local_charset(Charset cs);

bool valid_utf8(const char* text, std::size_t len);

// Local bytes to UTF-8 into out (room for 2 * len bytes); returns the length
// written. No NUL is added.
std::size_t to_utf8(const char* in, std::size_t len, char* out);

// UTF-8 to local bytes into out (room for len + 1 bytes, NUL-terminated).
// False when a character has no local form: it is stored as '_'.
bool from_utf8(const char* in, std::size_t len, char* out, std::size_t* out_len);

}  // namespace trov
