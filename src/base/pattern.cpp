#include "base/pattern.h"

#include <cstring>

namespace trov {
namespace {

// A chain of positions whose entries still wait for the state that follows
// them, threaded through the successor table (-1 ends the chain). The tail
// is kept so that joining two chains needs no walk.
struct Exits {
    int32_t head = -1;
    int32_t tail = -1;
    bool empty() const { return head < 0; }
};

enum class Item { ok, missing, failed };

struct Compiler {
    const unsigned char* pat;
    int32_t n;
    int32_t* succ;
    int32_t cur = 0;
    int depth = 0;

    bool at_end() const { return cur >= n; }
    bool at(unsigned char c) const { return cur < n && pat[cur] == c; }
    // An escape pair is always passed over as a unit.
    void step() { cur += pat[cur] == '\\' ? 2 : 1; }

    void patch(Exits list, int32_t target) {
        for (int32_t p = list.head; p >= 0;) {
            int32_t next = succ[p];
            succ[p] = target;
            p = next;
        }
    }

    Exits append(Exits list, Exits other) {
        if (list.empty()) return other;
        if (other.empty()) return list;
        succ[list.tail] = other.head;
        return Exits{list.head, other.tail};
    }

    static Exits single(int32_t p) { return Exits{p, p}; }

    Item item(Exits* out);
    bool alternatives(int32_t* slot, Exits* out);
};

Item Compiler::item(Exits* out) {
    *out = Exits{};
    if (at_end() || at('!')) return Item::missing;
    const int32_t p = cur;
    const unsigned char c = pat[p];
    step();
    switch (c) {
    case '[':
        while (!at_end() && pat[cur] != ']') step();
        if (at_end()) return Item::failed;
        step();
        break;
    case '{': {
        if (++depth > PATTERN_MAX_NESTING) return Item::failed;
        bool ok = alternatives(&succ[p], out);
        depth--;
        if (!ok || !at('}')) return Item::failed;
        step();
        return Item::ok;
    }
    case '}':
        return Item::failed;
    case '#': {
        if (++depth > PATTERN_MAX_NESTING) return Item::failed;
        Exits repeated;
        Item r = item(&repeated);
        depth--;
        if (r != Item::ok) return Item::failed;
        // After one repetition the automaton comes back to the '#'.
        patch(repeated, p);
        break;
    }
    case '\\':
        // A dangling escape would match nothing at all: refuse it instead.
        if (p + 1 >= n) return Item::failed;
        break;
    default:
        break;
    }
    *out = single(p);
    return Item::ok;
}

// Parses alternatives separated by '!' up to '}' or the end; `slot`
// receives the position of the first '!', each '!' the position of the next.
bool Compiler::alternatives(int32_t* slot, Exits* out) {
    Exits collected;
    for (;;) {
        Exits x;
        if (item(&x) == Item::failed) return false;
        if (at_end() || at('!') || at('}')) {
            collected = append(collected, x);
            if (!at('!')) {
                *out = collected;
                return true;
            }
            *slot = cur;
            slot = &succ[cur];
            step();
            continue;
        }
        patch(x, cur);
    }
}

// The live states. Each word holds a list entry in its low 31 bits and, in
// bit 31, whether the position of the same index is in the list; so the
// "add unless present" test is O(1) within the caller's n+1 words.
constexpr uint32_t IN_LIST = 0x80000000u;

struct States {
    uint32_t* w;
    int32_t n;
    int32_t count = 0;
    bool end = false;

    int32_t at(int32_t i) const { return static_cast<int32_t>(w[i] & ~IN_LIST); }

    void add(int32_t t) {
        if (t < 0) {
            end = true;
            return;
        }
        // Position n is reached only through an empty last alternative: dead.
        if (t >= n || (w[t] & IN_LIST)) return;
        w[count] = (w[count] & IN_LIST) | static_cast<uint32_t>(t);
        count++;
        w[t] |= IN_LIST;
    }
};

bool in_class(const unsigned char* pat, int32_t s, unsigned char x) {
    int32_t i = s + 1;
    bool negated = pat[i] == '^';
    if (negated) i++;
    auto read = [&]() {
        if (pat[i] == '\\') {
            i += 2;
            return pat[i - 1];
        }
        return pat[i++];
    };
    while (pat[i] != ']') {
        unsigned char lo = read();
        unsigned char hi = lo;
        if (pat[i] == '-' && pat[i + 1] != ']') {
            i++;
            hi = read();
        }
        if (lo <= x && x <= hi) return !negated;
    }
    return negated;
}

void closure(States& st, const unsigned char* pat, const int32_t* succ, int32_t off, bool at_end) {
    for (int32_t i = 0; i < st.count; i++) {
        const int32_t s = st.at(i);
        const int32_t e = succ[s];
        switch (pat[s]) {
        case '{':
        case '!':
            st.add(s + 1);
            if (e != -1) st.add(e);
            break;
        case '#':
            st.add(s + 1);
            st.add(e);
            break;
        case '%':
        case '*':
            st.add(e);
            break;
        case '^':
            if (off == 0) st.add(e);
            break;
        case '$':
            if (at_end) st.add(e);
            break;
        default:
            break;
        }
    }
}

// Consumes byte x; the new list is built in place, in the old order (each
// old entry yields at most one new one, so writes never pass the reads).
void advance(States& st, const unsigned char* pat, const int32_t* succ, unsigned char x) {
    const int32_t old = st.count;
    for (int32_t i = 0; i < old; i++) st.w[st.at(i)] &= ~IN_LIST;
    st.count = 0;
    st.end = false;
    for (int32_t i = 0; i < old; i++) {
        const int32_t s = st.at(i);
        const unsigned char b = pat[s];
        switch (b) {
        case '{': case '!': case '#': case '%': case '^': case '$':
            break;
        case '*':
            st.add(s);
            break;
        case '?':
            st.add(succ[s]);
            break;
        case '[':
            if (in_class(pat, s, x)) st.add(succ[s]);
            break;
        case '\\':
            if (x == pat[s + 1]) st.add(succ[s]);
            break;
        default:
            if (x == b) st.add(succ[s]);
            break;
        }
    }
}

}  // namespace

int32_t compile_pattern(const char* pattern, int32_t length, int32_t* successors) {
    if (length <= 0) return 0;
    for (int32_t i = 0; i < length; i++) successors[i] = -1;
    Compiler c{reinterpret_cast<const unsigned char*>(pattern), length, successors};
    int32_t top = -1;
    Exits exits;
    if (!c.alternatives(&top, &exits) || exits.empty()) return 0;
    // A '}' that ends the top level early would silently drop the rest.
    if (!c.at_end()) return 0;
    c.patch(exits, -1);
    // A leading '!' is itself state 0, which already reaches every alternative.
    return top == 0 ? -1 : top;
}

int32_t match_pattern(const char* pattern, const int32_t* successors, const char* subject,
                      int32_t offset, int32_t length, int32_t alt_start, int32_t* states) {
    const auto* pat = reinterpret_cast<const unsigned char*>(pattern);
    const auto* subj = reinterpret_cast<const unsigned char*>(subject);
    const auto n = static_cast<int32_t>(std::strlen(pattern));
    if (n == 0 || offset < 0) return PATTERN_NO_MATCH;
    States st{reinterpret_cast<uint32_t*>(states), n};
    for (int32_t i = 0; i < n; i++) st.w[i] = 0;
    st.add(0);
    if (alt_start > 0) st.add(alt_start);
    int32_t best = PATTERN_NO_MATCH;
    for (int32_t off = offset;; off++) {
        const bool at_end = off >= length || subj[off] == 0;
        closure(st, pat, successors, off, at_end);
        if (st.end) best = off;
        if (at_end) return best;
        advance(st, pat, successors, subj[off]);
        if (st.count == 0 && !st.end) return best;
    }
}

bool has_pattern_chars(std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '!': case '#': case '$': case '%': case '*': case '?':
        case '[': case '\\': case ']': case '^': case '{': case '}':
            return true;
        default:
            break;
        }
    }
    return false;
}

}  // namespace trov
