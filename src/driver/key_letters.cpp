/*
 * Splits a bundle of key letters in the first argument into separate options and hands the caller
 * a new argument vector. Letters that need a value take the next unused argument, in letter order,
 * and what is left follows unchanged: "tar cvbf 20 a.tar dir" becomes "tar -c -v -b 20 -f a.tar
 * dir". The new vector and its option strings live in globals, because the caller keeps pointers
 * into them.
 */
#include "driver/key_letters.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/settings.h"
#include "driver/check_settings.h"
#include "io/buffer.h"

namespace trov {
namespace {

// A null result means the personality has no key letters, and its line is never rewritten.
const char* key_letter_set(Personality p) {
    switch (p) {
    case Personality::own: return "crtuxbfXBFTLdehijklmnopvwz01234567";
    case Personality::suntar: return "crtuxbBDeEfFhiklmnopPqvwX@01234567";
    case Personality::gnutar: return "crtuxdAWkUSOGgmpsfMLFbiBVojzZJCTXPhlKNvRwI01234567";
    default: return nullptr;
    }
}

bool takes_value(Personality p, char c) {
    return c == 'f' || c == 'b' || c == 'X' || (c == 'k' && p == Personality::suntar);
}

// True when the line must stay untouched: a long option, a "name=value" word, a dashed argument
// under the own personality, or a command name that neither contains "tar" nor is "trov".
bool left_as_is(const Settings& s, int argc, char** argv) {
    if (argc < 2 || s.command_family != CommandFamily::tar_like) return true;
    const char* first = argv[1];
    if (s.personality == Personality::own && first[0] == '-') return true;
    if (std::strncmp(first, "--", 2) == 0 || std::strchr(first, '=')) return true;
    return !std::strstr(s.command_name.c_str(), "tar") && s.command_name != "trov";
}

// The rewritten line lives as long as the run.
std::vector<char*> g_line;
// A deque, since growing a vector could move these short strings and leave dangling pointers in
// g_line.
std::deque<std::string> g_letters;

}  // namespace

void rewrite_key_letters(int* pac, char*** pav) {
    const Settings& s = settings();
    const char* letters = key_letter_set(s.personality);
    int argc = *pac;
    char** argv = *pav;
    if (!letters || left_as_is(s, argc, argv)) return;
    const char* keys = argv[1];
    std::vector<char*>& out = g_line;
    out.assign(1, argv[0]);
    int next = 2;
    for (const char* k = keys; *k; k++) {
        // Skipping dashes makes "-cvf" work like "cvf".
        if (*k == '-') continue;
        if (!std::strchr(letters, *k)) {
            warn_code(-1, s.personality == Personality::own ? "Illegal option '%c' for compat mode.\n"
                                                             : "Illegal option '%c'.\n",
                      *k);
            usage(EXIT_USAGE);
        }
        char* option = g_letters.emplace_back(std::string{'-', *k}).data();
        out.push_back(option);
        if (!takes_value(s.personality, *k)) continue;
        if (next >= argc) fatal_code(EXIT_USAGE, "Missing arg for '%s' option.\n", option);
        out.push_back(argv[next++]);
        if (*k == 'f') set_archive_from_key_letter(true);
    }
    while (next < argc) out.push_back(argv[next++]);
    *pac = static_cast<int>(out.size());
    // Added after the count is taken, so argv[argc] is null as in main.
    out.push_back(nullptr);
    *pav = out.data();
}

}  // namespace trov
