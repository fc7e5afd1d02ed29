// Symbolic modes of -perm and -chmod: "who op perms" clauses.
#include <sys/stat.h>

#include "find/node.h"

namespace trov {
namespace {

// Applies a symbolic mode such as "u+rw,g-w" to a mode. apply_symbolic_mode goes through the
// clauses from left to right: who_bits gathers the classes into a mask, perm_letters turns the
// letters into bits for every class, and the mask cuts them down. Each operator works on the mode
// the previous one left.
mode_t who_bits(char c) {
    switch (c) {
    case 'u': return 05700;
    case 'g': return 03070;
    case 'o': return 01007;
    case 'a': return 07777;
    default: return 0;
    }
}

// A class's current bits copied to every class.
mode_t copied(char c, mode_t mode) {
    // For 'g' and mode 0750 this is 5, returned as 0555.
    mode_t v = c == 'u' ? (mode >> 6) & 7 : c == 'g' ? (mode >> 3) & 7 : mode & 7;
    return v << 6 | v << 3 | v;
}

// The permission letters after an operator; false on a bad letter.
bool perm_letters(const char*& p, mode_t mode, bool dir, bool allow_X, mode_t* bits, char* bad) {
    mode_t b = 0;
    for (;; p++) {
        switch (*p) {
        case 'r': b |= 0444; continue;
        case 'w': b |= 0222; continue;
        case 'x': b |= 0111; continue;
        case 'X':
            if (!allow_X) {
                *bad = 'X';
                return false;
            }
            if (dir || (mode & 0111)) b |= 0111;
            continue;
        // Both set-ID bits; the class mask picks one, so "u+s" gives 04000 and "g+s" 02000.
        case 's': b |= 06000; continue;
        case 't': b |= 01000; continue;
        case 'l': b |= 02000; continue;
        case 'u': case 'g': case 'o': b |= copied(*p, mode); continue;
        default: break;
        }
        break;
    }
    *bits = b;
    return true;
}

bool is_op(char c) { return c == '+' || c == '-' || c == '='; }

}  // namespace

bool apply_symbolic_mode(const char* text, mode_t mode, bool dir, bool allow_X, mode_t umask_bits, mode_t* out,
                         char* bad) {
    const char* p = text;
    for (;;) {
        mode_t who = 0;
        while (who_bits(*p)) who |= who_bits(*p++);
        if (!is_op(*p)) {
            *bad = 0;  // a clause without an operator
            return false;
        }
        // Without a class the umask limits the change: with umask 022, "+w" adds only 0200.
        mode_t mask = who ? who : (07777 & ~umask_bits);
        // One class list may serve several operators, as in "u+r-x".
        while (is_op(*p)) {
            char op = *p++;
            mode_t bits = 0;
            if (!perm_letters(p, mode, dir, allow_X, &bits, bad)) return false;
            if (op == '-') mode &= ~(bits & mask);
            else if (op == '+') mode |= bits & mask;
            else mode = (mode & ~mask) | (bits & mask);
        }
        if (*p == ',') {
            p++;
            continue;
        }
        if (*p) {
            *bad = *p;
            // *out is written only on success.
            return false;
        }
        *out = mode;
        return true;
    }
}

}  // namespace trov
