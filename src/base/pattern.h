// The pattern language used for name selection, substitution, error control
// and find: literals, \c, ?, *, [...] / [^...], #X (repetition), {A!B}
// (groups), A!B (top-level alternatives), % (empty), ^ and $ (anchors).
// `*` and `?` match '/' like any other byte.
//
// A pattern is compiled once into a successor table of one int32_t per
// pattern byte; matching simulates the automaton over the subject and
// reports where the longest matching prefix ends. Neither step allocates.
#pragma once
#include <cstdint>
#include <string_view>

namespace trov {

// match_pattern() result when no prefix of the subject matches.
constexpr int32_t PATTERN_NO_MATCH = -1;

// Groups and repetitions nested deeper than this make a pattern invalid;
// it keeps the recursive compiler's stack use bounded on hostile input.
constexpr int PATTERN_MAX_NESTING = 1000;

// Compiles pattern[0..length) into successors[0..length). Returns the
// alternative start (position of the first top-level '!', or -1), or 0 when
// the pattern is invalid. Prints nothing.
int32_t compile_pattern(const char* pattern, int32_t length, int32_t* successors);

// Matches the compiled pattern against subject[offset..length) (the subject
// also ends at its first NUL). Returns the offset just behind the longest
// matching prefix, or PATTERN_NO_MATCH. The pattern must be NUL-terminated
// right behind its compiled length. `states` is caller-owned scratch with
// room for at least (pattern length + 1) entries; nothing is allocated.
int32_t match_pattern(const char* pattern, const int32_t* successors, const char* subject,
                      int32_t offset, int32_t length, int32_t alt_start, int32_t* states);

// True when text contains any of ! # $ % * ? [ \ ] ^ { }.
bool has_pattern_chars(std::string_view text);

}  // namespace trov
