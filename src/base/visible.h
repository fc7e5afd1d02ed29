// Text from archives and file systems shown on a terminal: control
// characters in a hostile member name must not reach the terminal, where
// they could move the cursor, rewrite what was shown or retitle the window.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace trov {

// True when the text holds a character that visible_text would replace.
bool has_control(std::string_view text);
// The text with each control character (C0 but tab and newline, DEL, and
// C1 whether as a byte or in UTF-8) shown as '^' and a letter, as
// "cat -v" does ('^[' for ESC, '^?' for DEL, 'M-^[' for C1). Everything
// else, UTF-8 and other bytes, stays as it is.
std::string visible_text(std::string_view text);

// A stream that passes what is written through visible_text to the
// terminal stream `terminal`; null when it cannot be made.
FILE* visible_stream(FILE* terminal);

}  // namespace trov
