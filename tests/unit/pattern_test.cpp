/*
 * Checks the pattern compiler and matcher by fixed tables, by their use of memory and time, and
 * against std::regex. Compiling fills a table with one successor per pattern byte and returns
 * where the alternatives start, or 0 for an invalid pattern. The matcher then needs the pattern
 * text, that table, the start value and a caller-supplied state list, and it returns the end of
 * the longest matching prefix. Small helpers bundle these steps so that most tests give just a
 * pattern and a subject.
 */
#include "base/pattern.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
// The sanitizer build sees a false uninitialized-use inside <regex>.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <string>
#include <vector>

#include "alloc_counter.h"

using trov::compile_pattern;
using trov::match_pattern;
using trov::PATTERN_NO_MATCH;

namespace {

// Differs from 0, which is a real result: the empty prefix matched.
constexpr int32_t NONE = PATTERN_NO_MATCH;

// Keeps the text next to its table, because the matcher reads both. alt is 0 for an invalid
// pattern, -1 when there is no separate alternative start, and otherwise the index of the first
// '!' outside groups.
struct Compiled {
    std::string text;
    std::vector<int32_t> succ;
    int32_t alt = 0;
};

Compiled compile(const std::string& text) {
    // The 77 is a filler that would stay visible in an entry the compiler failed to write.
    Compiled c{text, std::vector<int32_t>(text.size() + 1, 77), 0};
    c.alt = compile_pattern(c.text.c_str(), static_cast<int32_t>(text.size()), c.succ.data());
    return c;
}

// Runs the matcher with a state list of exactly n+1 entries on the heap, so
// the sanitizer build catches any write past it.
int32_t match(const Compiled& c, const std::string& subject, int32_t off = 0) {
    auto states = std::make_unique<int32_t[]>(c.text.size() + 1);
    return match_pattern(c.text.c_str(), c.succ.data(), subject.data(), off,
                         static_cast<int32_t>(subject.size()), c.alt, states.get());
}

int32_t match(const std::string& pattern, const std::string& subject, int32_t off = 0) {
    Compiled c = compile(pattern);
    EXPECT_NE(c.alt, 0) << "pattern '" << pattern << "' did not compile";
    return match(c, subject, off);
}

struct Case {
    const char* pattern;
    std::string subject;
    int32_t expected;  // end of the longest matching prefix, or NONE
};

// A few rows need care. "#ab" repeats only the 'a', so "aab" gives 3. "[]" is a complete class
// that matches nothing, which is why "[]]" never matches, while "[^]]" is any byte followed by a
// plain ']'. An empty alternative matches nothing, not the empty string: "a!" fails on "", and '%'
// is the item that matches empty.
TEST(PatternMatch, LongestPrefixTable) {
    const Case cases[] = {
        // * and ? cross '/'.
        {"*", "", 0}, {"*", "abc", 3}, {"*", "a/b/c", 5},
        {"a*", "a/b/c", 5}, {"a*", "abc/d", 5}, {"a*", "ba", NONE},
        {"?", "/", 1}, {"?", "", NONE}, {"?", "ab", 1}, {"?", "\xff", 1},
        {"*.tmp", "x/y.tmp", 7}, {"*.tmp", "x.tmpl", 5}, {"*.tmp", "x.tm", NONE},
        // Repetition binds to the one item that follows.
        {"#a", "", 0}, {"#a", "a", 1}, {"#a", "aaa", 3}, {"#a", "b", 0},
        {"#ab", "b", 1}, {"#ab", "ab", 2}, {"#ab", "aab", 3}, {"#ab", "a", NONE},
        {"#{ab}", "", 0}, {"#{ab}", "ab", 2}, {"#{ab}", "abab", 4}, {"#{ab}", "aba", 2},
        {"##a", "aaa", 3}, {"#*", "xyz", 3}, {"#%", "a", 0}, {"#%b", "b", 1},
        {"#{a!b}c", "abbac", 5}, {"#[ab]", "abba/", 4}, {"#?x", "aax", 3},
        {"#^a", "a", 1}, {"#{#a}b", "aab", 3},
        // Alternatives and groups.
        {"foo!bar", "foo", 3}, {"foo!bar", "bar", 3}, {"foo!bar", "foobar", 3},
        {"foo!bar", "ba", NONE}, {"foo!bar", "", NONE},
        {"x{a!b}y", "xay", 3}, {"x{a!b}y", "xby", 3}, {"x{a!b}y", "xy", NONE},
        {"x{a!b}y", "xaby", NONE}, {"{ab!a}*", "abc", 3}, {"x{a!ab}", "xab", 3},
        {"a!", "a", 1}, {"a!", "", NONE}, {"!a", "a", 1}, {"!a", "", NONE},
        {"a!!b", "b", 1}, {"{!a}b", "ab", 2}, {"{!a}b", "b", NONE},
        {"{a!!b}", "b", 1}, {"a!b!c", "c", 1}, {"{a!{b!{c}}}d", "cd", 2},
        // Classes.
        {"[a-c]", "b", 1}, {"[a-c]", "d", NONE}, {"[^a-c]", "b", NONE}, {"[^a-c]", "d", 1},
        {"[]", "]", NONE}, {"[]", "a", NONE}, {"[]]", "]", NONE},
        {"[^]", "x", 1}, {"[^]", "]", 1}, {"[^]", "\x80", 1}, {"[^]]", "x]", 2},
        {"[a-]", "a", 1}, {"[a-]", "-", 1}, {"[a-]", "b", NONE}, {"[-a]", "-", 1},
        {"[\\]]", "]", 1}, {"[\\]]", "\\", NONE},
        {"[\\]-\\^]", "]", 1}, {"[\\]-\\^]", "^", 1}, {"[\\]-\\^]", "\\", NONE},
        {"[\\]-\\^]", "_", NONE}, {"[z-a]", "m", NONE}, {"[z-a]", "z", NONE},
        {"[\x80-\xff]", "\xe9", 1}, {"[\x80-\xff]", "e", NONE}, {"[^\x80-\xff]", "\xe9", NONE},
        {"[*?#]", "#", 1}, {"[*?#]", "x", NONE}, {"[a!b]", "!", 1}, {"[{}]", "}", 1},
        {"[\\^a]", "^", 1}, {"[\\^a]", "b", NONE}, {"[a^]", "^", 1}, {"[a--]", "-", NONE},
        // Escapes and plain bytes.
        {"\\*", "*", 1}, {"\\*", "a", NONE}, {"a\\!b", "a!b", 3}, {"a\\!b", "a", NONE},
        {"\\\\", "\\", 1}, {"a-(b)|+&/", "a-(b)|+&/", 9}, {"\xe9t\xe9", "\xe9t\xe9", 3},
        {"]", "]", 1},
        // Anchors and the empty item.
        {"^ab", "ab", 2}, {"ab$", "ab", 2}, {"ab$", "abc", NONE}, {"a$b", "ab", NONE},
        {"%", "", 0}, {"%", "abc", 0}, {"a%b", "ab", 2}, {"{^a!b}", "ab", 1},
        // Longest prefix, not first.
        {"usr", "usr/lib", 3}, {"usr!usr/lib", "usr/lib/x", 7}, {"a!a*", "ab", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(match(c.pattern, c.subject), c.expected)
            << "pattern '" << c.pattern << "' subject '" << c.subject << "'";
}

TEST(PatternMatch, SubjectEndsAtLengthOrFirstNul) {
    const std::string with_nul("ab\0cd", 5);
    EXPECT_EQ(match("ab", with_nul), 2);
    // '$' holds at position 2 because the NUL ends the subject there, although the given length is
    // 5.
    EXPECT_EQ(match("ab$", with_nul), 2);
    EXPECT_EQ(match("*", with_nul), 2);
    EXPECT_EQ(match("ab?d", with_nul), NONE);

    Compiled c = compile("ab$");
    auto states = std::make_unique<int32_t[]>(4);
    // The same bytes with length 2 and then 3: '$' follows the length that is passed, not the end
    // of the buffer.
    EXPECT_EQ(match_pattern(c.text.c_str(), c.succ.data(), "abc", 0, 2, c.alt, states.get()), 2);
    EXPECT_EQ(match_pattern(c.text.c_str(), c.succ.data(), "abc", 0, 3, c.alt, states.get()), NONE);
}

TEST(PatternMatch, StartOffsetAndCaretAnchor) {
    // The start offset moves the beginning; ^ only holds at offset 0 of the buffer.
    EXPECT_EQ(match("b*", "abc", 1), 3);
    // Matching starts at the 'a', but that is offset 1 of the buffer, so '^' fails.
    EXPECT_EQ(match("^ab", "xab", 1), NONE);
    // Results are positions in the buffer, not lengths: two bytes matched from offset 1 give 3.
    EXPECT_EQ(match("ab", "xab", 1), 3);
    // The "^x" alternative cannot hold at offset 1, yet the other one still leads through 'a' and
    // 'b' to 3.
    EXPECT_EQ(match("{^x!a}b", "xab", 1), 3);
    EXPECT_EQ(match("%", "abc", 2), 2);
    EXPECT_EQ(match("*", "abc", 3), 3);
    EXPECT_EQ(match("$", "abc", 3), 3);
    EXPECT_EQ(match("$", "abc", 2), NONE);
}

// Inside a group the last alternative may not be empty, so "{a!}" is refused although "a!"
// compiles at the top level. Also refused are a '#' with no item after it, unbalanced braces, an
// unclosed class and a trailing backslash.
TEST(PatternCompile, InvalidPatternsReturnZero) {
    const char* invalid[] = {
        "", "{a!b", "{}", "!", "!!", "a#", "#", "#!a", "#}", "a#!b", "[abc", "[", "[\\]",
        "[^", "{a!}", "{!}", "}", "{a}}", "a}b", "a}", "x{#}", "a!{", "a!#", "{a!b}{",
        "#{", "{[}", "x!{a!}!y", "{!!}", "a\\", "\\", "{a\\}", "a!b\\",
    };
    for (const char* p : invalid) EXPECT_EQ(compile(p).alt, 0) << "pattern '" << p << "'";
}

TEST(PatternCompile, AlternativeStartAndSuccessorTable) {
    // Every entry is rewritten, whatever the table held before.
    Compiled c = compile("x{a!b}y");
    EXPECT_EQ(c.alt, -1);
    // x->{, { links its first '!', a and b go to y, the '!' ends the chain,
    // '}' is never a state, y ends the pattern.
    EXPECT_EQ(std::vector<int32_t>(c.succ.begin(), c.succ.begin() + 7),
              (std::vector<int32_t>{1, 3, 6, -1, 6, -1, -1}));

    // '#' leads past its item to 'b' at index 2, 'a' leads back to the '#' at index 0, and 'b'
    // ends the pattern. The loop is made from the table alone.
    c = compile("#ab");
    EXPECT_EQ(c.alt, -1);
    EXPECT_EQ(std::vector<int32_t>(c.succ.begin(), c.succ.begin() + 3),
              (std::vector<int32_t>{2, 0, -1}));

    c = compile("ab!c!d");
    // Index 2 is the first '!' outside a group, where the matcher finds the further alternatives.
    EXPECT_EQ(c.alt, 2);
    EXPECT_EQ(c.succ[2], 4);  // first '!' links the second
    EXPECT_EQ(c.succ[4], -1);

    // A leading '!' is state 0 itself, so no separate alternative start.
    EXPECT_EQ(compile("!a").alt, -1);
    // A '!' within braces belongs to the group and does not set the start value.
    EXPECT_EQ(compile("{a!b}").alt, -1);
    // The '!' in the class is a plain byte, so the separator is the one at index 3.
    EXPECT_EQ(compile("[!]!a").alt, 3);
}

TEST(PatternCompile, NestingLimit) {
    const int limit = trov::PATTERN_MAX_NESTING;
    // Repetitions nest like groups: exactly the limit compiles, and one more is refused.
    std::string reps(limit, '#');
    EXPECT_EQ(match(reps + "a", "aaaa"), 4);
    EXPECT_EQ(compile(reps + "#a").alt, 0);

    std::string groups = std::string(limit, '{') + "a" + std::string(limit, '}');
    EXPECT_EQ(match(groups, "a"), 1);
    EXPECT_EQ(compile("{" + groups + "}").alt, 0);

    // Long flat patterns are not limited.
    std::string alts;
    for (int i = 0; i < 20000; i++) alts += "a!";
    alts += "b";
    EXPECT_EQ(match(alts, "b"), 1);
}

TEST(PatternMatch, StateListOfExactlyLengthPlusOne) {
    // A 1-byte pattern needs two entries; the word behind must stay untouched.
    Compiled c = compile("*");
    // Two usable entries with leftover values, then a guard word. The matcher must neither rely on
    // the old contents nor write to the third entry.
    int32_t states[3] = {5, 5, 0x5a5a5a5a};
    EXPECT_EQ(match_pattern("*", c.succ.data(), "abc", 0, 3, c.alt, states), 3);
    EXPECT_EQ(states[2], 0x5a5a5a5a);

    // Many live states at once: every position of the pattern can be live.
    std::string p = "{*!?!#a!{a!b}!%!#*}";
    // Each round puts two copies into a new group and adds four bytes, so the 19 bytes grow to
    // 1468 after six rounds.
    for (int i = 0; i < 6; i++) p = "{" + p + "!*" + p + "}";
    c = compile(p);
    ASSERT_NE(c.alt, 0);
    // Eight guard words follow the n + 1 entries that the matcher may use.
    std::vector<int32_t> guarded(p.size() + 1 + 8, 0x5a5a5a5a);
    EXPECT_EQ(match_pattern(p.c_str(), c.succ.data(), "abababab", 0, 8, c.alt, guarded.data()), 8);
    for (size_t i = p.size() + 1; i < guarded.size(); i++) EXPECT_EQ(guarded[i], 0x5a5a5a5a);
}

TEST(PatternMatch, CompileAndMatchAllocateNothing) {
    const std::string p = "{a!b}*#[^/]x!y?$!%";
    // The compiler needs one entry per pattern byte; the state list needs one more. Both are
    // allocated before the probe starts, so that only the two calls are counted.
    std::vector<int32_t> succ(p.size());
    std::vector<int32_t> states(p.size() + 1);
    const std::string subject = "abab/cdx";
    trov::testing::AllocationProbe probe;
    int32_t alt = compile_pattern(p.c_str(), static_cast<int32_t>(p.size()), succ.data());
    int32_t r = match_pattern(p.c_str(), succ.data(), subject.c_str(), 0,
                              static_cast<int32_t>(subject.size()), alt, states.data());
    EXPECT_EQ(probe.count(), 0u);
    // The first alternative takes the whole subject: 'a' by the group, "bab/cd" by '*', nothing by
    // the repeated class, then the final 'x'.
    EXPECT_EQ(r, 8);
    // The probe itself works.
    auto* q = new int(1);
    EXPECT_EQ(probe.count(), 1u);
    delete q;
}

TEST(PatternMatch, PathologicalPatternsRunInLinearTime) {
    // Backtracking would take exponential time on these.
    std::string stars;
    // Sixty "*a" pairs and then "*b", on a subject without any 'b': there are very many ways to
    // split the text, and all of them fail at the end.
    for (int i = 0; i < 60; i++) stars += "*a";
    stars += "*b";
    const std::string as(20000, 'a');
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(match(stars, as), NONE);
    // A repetition inside a repetition can divide the same run of 'a' in exponentially many ways.
    EXPECT_EQ(match("#{#a}b", as), NONE);
    EXPECT_EQ(match("#{#a}", as), 20000);
    EXPECT_EQ(match("#{a!a!a!a!a!a!a!a}$", as), 20000);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(secs, 10.0);
}

TEST(PatternChars, Predicate) {
    // Each character is tried behind "usr/", so it has to be found away from the start.
    for (char c : std::string("!#$%*?[\\]^{}"))
        EXPECT_TRUE(trov::has_pattern_chars(std::string("usr/") + c)) << c;
    // Characters that are special in regular expressions but not in these patterns must not count.
    EXPECT_FALSE(trov::has_pattern_chars("usr/lib-x(1)|+&.c"));
    EXPECT_FALSE(trov::has_pattern_chars(""));
    EXPECT_FALSE(trov::has_pattern_chars("\xe9t\xe9"));
}

// Random patterns built from a small grammar, checked against a regular
// expression with the same meaning.
class RandomPattern {
public:
    explicit RandomPattern(unsigned seed) : rng_(seed) {}

    // Fills our syntax and two regexes: one where '$' holds (the prefix is
    // the whole subject) and one where it cannot.
    void make(std::string* pat, std::string* re_end, std::string* re_mid) {
        // Cleared here because the functions below only append, which lets them build nested parts
        // in the same strings.
        pat->clear();
        re_end->clear();
        re_mid->clear();
        alternatives(0, true, pat, re_end, re_mid);
    }

private:
    std::mt19937 rng_;

    // Gives 0 to n - 1.
    int pick(int n) { return static_cast<int>(rng_() % n); }

    // Writes one to three alternatives at the top and one or two in a group, each in all three
    // notations at once. The pattern and both regexes must stay in step, since the test relies on
    // their equal meaning.
    void alternatives(int depth, bool top, std::string* p, std::string* e, std::string* m) {
        int n = 1 + pick(depth == 0 ? 3 : 2);
        *e += "(?:";
        *m += "(?:";
        bool any = false;
        for (int i = 0; i < n; i++) {
            if (i) {
                *p += '!';
                *e += '|';
                *m += '|';
            }
            // With a single alternative, last is true and any is still false, so it cannot be
            // empty. In a group the last one is never empty, which keeps every generated pattern
            // valid.
            bool last = i == n - 1;
            // An empty alternative matches nothing; inside a group it may not
            // be the last one, and not every alternative may be empty.
            bool empty = pick(6) == 0 && !(last && (!top || !any));
            // "(?!)" is a lookahead that always fails, the regex form of an alternative that
            // matches nothing.
            if (empty) {
                *e += "(?!)";
                *m += "(?!)";
                continue;
            }
            any = true;
            int len = 1 + pick(3);
            for (int k = 0; k < len; k++) item(depth, p, e, m);
        }
        *e += ")";
        *m += ")";
    }

    // Appends one item to all three strings, recursing for repetitions and groups.
    void item(int depth, std::string* p, std::string* e, std::string* m) {
        // From depth 3 on, the draw stops at 8. That leaves out '#' and '{', the two kinds that
        // recurse, so the generation ends.
        int kind = pick(depth >= 3 ? 9 : 11);
        switch (kind) {
        case 0: case 1: case 2: {
            const char c = "ab/"[pick(3)];
            *p += c;
            *e += c == '/' ? "\\/" : std::string(1, c);
            *m += c == '/' ? "\\/" : std::string(1, c);
            break;
        }
        // "[\s\S]" instead of a dot, because a dot does not match line breaks in this regex
        // syntax.
        case 3: *p += '?'; *e += "[\\s\\S]"; *m += "[\\s\\S]"; break;
        case 4: *p += '*'; *e += "[\\s\\S]*"; *m += "[\\s\\S]*"; break;
        case 5: {
            // Pattern class on the left, regex on the right. The two differ only for "[]" and
            // "[^]", which are spelled out as "never" and "any character".
            static const char* classes[][2] = {{"[ab]", "[ab]"}, {"[^a]", "[^a]"}, {"[a-b]", "[a-b]"},
                                                {"[/-a]", "[/-a]"}, {"[]", "(?!)"}, {"[^]", "[\\s\\S]"},
                                                {"[\\]b]", "[\\]b]"}};
            int k = pick(7);
            *p += classes[k][0];
            *e += classes[k][1];
            *m += classes[k][1];
            break;
        }
        // The empty item adds nothing to either regex.
        case 6: *p += '%'; break;
        case 7: *p += '^'; *e += "(?:^)"; *m += "(?:^)"; break;
        // The regex sees only a prefix and would take its end for the end of the subject. In the
        // version for shorter prefixes '$' therefore becomes a condition that always fails.
        case 8: *p += '$'; *e += "(?:$)"; *m += "(?!)"; break;
        case 9:
            *p += '#';
            *e += "(?:";
            *m += "(?:";
            // Exactly one item, as '#' binds only to what directly follows it.
            item(depth + 1, p, e, m);
            *e += ")*";
            *m += ")*";
            break;
        default:
            *p += '{';
            alternatives(depth + 1, false, p, e, m);
            *p += '}';
            break;
        }
    }
};

TEST(PatternMatch, AgreesWithRegexOnRandomPatterns) {
    // Both seeds are fixed, so a failing pattern comes up again on the next run.
    RandomPattern gen(20240611);
    std::mt19937 rng(7);
    std::string pat, re_end, re_mid;
    int checked = 0;
    for (int round = 0; round < 400; round++) {
        gen.make(&pat, &re_end, &re_mid);
        Compiled c = compile(pat);
        ASSERT_NE(c.alt, 0) << pat;
        const std::regex full(re_end), mid(re_mid);
        for (int s = 0; s < 12; s++) {
            std::string subject;
            // Subjects have 0 to 6 characters, so the empty one is covered too.
            int len = static_cast<int>(rng() % 7);
            for (int k = 0; k < len; k++) subject += "ab/"[rng() % 3];
            int32_t expected = NONE;
            // Tries every prefix from short to long. A later match overwrites an earlier one,
            // which leaves the longest, or NONE if none matched.
            for (int end = 0; end <= len; end++) {
                // Only the full-length prefix ends where the subject ends, so only there may '$'
                // hold.
                const std::regex& re = end == len ? full : mid;
                if (std::regex_match(subject.begin(), subject.begin() + end, re)) expected = end;
            }
            ASSERT_EQ(match(c, subject), expected)
                << "pattern '" << pat << "' regex '" << re_end << "' subject '" << subject << "'";
            checked++;
        }
    }
    EXPECT_EQ(checked, 400 * 12);
}

}  // namespace
