/*
 * Turns option values into settings while the command line is being parsed. A callback gets the
 * value and the pointer it was registered with, stores the result, often with a flag saying that
 * it was given, and returns 1, or -1 for a value it refuses. Some conditions end the program
 * instead, such as too many archive names. Two callbacks work on the global settings because their
 * pointer is not a Settings object. The version text and the exits for help and version are here
 * too.
 */
#include "driver/options/option_values.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/errctl.h"
#include "base/getargs.h"
#include "base/messages.h"
#include "build_info.h"
#include "formats/header_types.h"
#include "ops/diff/diffopts.h"
#include "select/substitution.h"

namespace trov {
namespace {

// The cast is unchecked, so it fits only callbacks registered with a Settings pointer.
// pax_follow_option gets a letter and errctl_option a null pointer, and neither may use it.
Settings& target(void* arg) { return *static_cast<Settings*>(arg); }

// Values of options kept in 32-bit settings.
bool fits_long(int64_t v) {
    // Both limits are still accepted: 2147483647 passes and 2147483648 is refused.
    if (v > INT32_MAX || v < INT32_MIN) {
        print_message("%s: Value %lld is too large for data type 'long'.\n", program_name(),
                      static_cast<long long>(v));
        return false;
    }
    return true;
}

}  // namespace

int find_option(const char*, void* arg, int* pac, char*** pav) {
    Settings& s = target(arg);
    // Everything after -find belongs to the find expression.
    s.selection.find_argc = *pac - 1;
    // Points into the caller's argument array without copying, so that array has to outlive the
    // settings. With "-find . -print" left, the count is 2 and this points at ".".
    s.selection.find_argv = *pav + 1;
    s.selection.find_given = 1;
    *pac = 1;
    return 0;
}

int diffopts_option(const char* value, void* arg, int*, char***) {
    Settings& s = target(arg);
    s.operation.diffopts_given = 1;
    s.operation.diffopts_text = value;
    // Only a result of exactly 1 counts as success; the text and the given flag are already stored
    // by then.
    return parse_diffopts(value, &s.operation.diffopts) == 1 ? 1 : -1;
}

int header_type_callback(const char* value, void* arg, int*, char***) {
    target(arg).archive.header_type = header_type_option(value);
    return 1;
}

namespace {

// GNU cpio's and pax's names for the cpio layouts, as scripts type them.
const char* own_header_name(const char* value) {
    static constexpr std::pair<const char*, const char*> PEER_NAMES[] = {
        {"newc", "asc"}, {"sv4cpio", "asc"}, {"sv4crc", "crc"}, {"bcpio", "bin"}};
    for (const auto& [peer, own] : PEER_NAMES)
        if (std::strcmp(value, peer) == 0) return own;
    return value;
}

}  // namespace

int peer_header_type_callback(const char* value, void* arg, int*, char***) {
    target(arg).archive.header_type = header_type_option(own_header_name(value));
    return 1;
}

int fifo_size_option(const char* value, void* arg, int*, char***) {
    Settings& s = target(arg);
    int64_t v;
    // The order matters: v has no value until parse_size succeeds, so the range check must come
    // second.
    if (!parse_size(value, 1, &v) || !fits_long(v)) return -1;
    s.fifo.size = v;
    s.fifo.size_given = 1;
    return 1;
}

void add_archive_name(Settings& s, const char* name) {
    // Tested before the append, so exactly MAX_ARCHIVE_NAMES names fit and the next one is fatal.
    if (static_cast<int>(s.archive.archive_names.size()) >= MAX_ARCHIVE_NAMES)
        fatal_code(EXIT_USAGE, "Too many tar files (max is %d).\n", MAX_ARCHIVE_NAMES);
    // A lone "-" is accepted because the list is still empty. Looking at the first name is enough
    // afterwards, since this test keeps "-" out of later positions.
    if (!s.archive.archive_names.empty() && (std::strcmp(name, "-") == 0 || s.archive.archive_names[0] == "-"))
        fatal_code(EXIT_USAGE, "Cannot handle multi volume archives from/to stdin/stdout.\n");
    s.archive.archive_names.emplace_back(name);
}

int archive_name_option(const char* value, void* arg, int*, char***) {
    add_archive_name(target(arg), value);
    return 1;
}

int block_size_option(const char* value, void* arg, int*, char***) {
    Settings& s = target(arg);
    int64_t v;
    if (!parse_size(value, 1, &v) || !fits_long(v)) return -1;
    s.archive.block_size = v;
    s.archive.block_size_given = 1;
    return 1;
}

int blocks_option(const char* value, void* arg, int*, char***) {
    Settings& s = target(arg);
    int64_t v;
    // The second argument is the unit of a plain number, so blocks=20 gives 10240 bytes.
    if (!parse_size(value, 512, &v)) return -1;
    s.archive.blocks_bytes = v;
    s.archive.blocks_given = 1;
    return 1;
}

int pattern_option(const char* value, void* arg, int*, char***) {
    Settings& s = target(arg);
    // Stores the directory in force at this point, so the place of C=dir relative to the pattern
    // on the command line matters.
    s.selection.patterns.push_back({value, s.selection.change_directory});
    return 1;
}

int pax_p_option(const char* value, void* arg, int*, char***) {
    Settings& s = target(arg);
    s.extraction.pax_p = value;
    // Letters act from left to right and later ones can undo earlier ones: "ea" ends with access
    // times not restored, "ae" with them restored. A bad letter stops the loop, but those before
    // it have taken effect.
    for (const char* c = value; *c; c++) {
        switch (*c) {
        case 'a': s.extraction.no_restore_atime = 1; break;
        case 'e':
            s.extraction.restore_permissions = 1;
            s.metadata.acl = 1;
            s.metadata.xattr = 1;
            s.metadata.xfflags = 1;
            s.extraction.pax_p_restore_owner = 1;
            s.extraction.no_restore_times = 0;
            s.extraction.no_restore_atime = 0;
            break;
        case 'm': s.extraction.no_restore_times = 1; break;
        case 'o': s.extraction.pax_p_restore_owner = 1; break;
        case 'p': s.extraction.restore_permissions = 1; break;
        default:
            print_message("%s: Bad character '%c' in option '-p %s'.\n", program_name(), *c, value);
            return -1;
        }
    }
    return 1;
}

int pax_follow_option(const char*, void* arg, int*, char***) {
    Settings& s = mutable_settings();
    // The registered pointer is a string literal whose first character picks the case. L and H
    // each add a bit, so giving both leaves both set, and P clears the two.
    switch (*static_cast<const char*>(arg)) {
    case 'L': s.selection.walk_flags |= 0x20; break;
    case 'H': s.selection.walk_flags |= 0x10; break;
    default: s.selection.walk_flags &= ~0x30; break;
    }
    return 1;
}

int maxsize_option(const char* value, void* arg, int*, char***) {
    Settings& s = target(arg);
    int64_t v;
    if (!parse_size(value, 1024, &v)) return -1;
    s.selection.maxsize = v;
    return 1;
}

int tsize_option(const char* value, void* arg, int*, char***) {
    Settings& s = target(arg);
    int64_t v;
    if (!parse_size(value, 512, &v)) return -1;
    s.archive.volume_size = static_cast<uint64_t>(v);
    // Makes apply_qic_sizes leave this size alone, wherever the -qic options stand on the line.
    s.archive.volume_size_given = 1;
    return 1;
}

int substitution_option(const char* value, void* arg, int*, char***) {
    Settings& s = target(arg);
    add_substitution(value);
    s.selection.substitutions.emplace_back(value);
    return 1;
}

int errctl_option(const char* value, void*, int*, char***) {
    mutable_settings().diagnostics.errctl_files.emplace_back(value);
    // The result goes straight back to the parser, and the file name stays recorded even when
    // reading fails.
    return read_error_rules(value);
}

const char* version_string() {
    static char buf[128];
    // An empty buffer means not built yet, so the text is formatted on the first call and reused.
    // Text beyond 127 characters would be cut off.
    if (!buf[0])
        std::snprintf(buf, sizeof buf, "%s %s (%s-%s-%s)", "trov", TROV_VERSION, TROV_BUILD_CPU,
                      TROV_BUILD_VENDOR, TROV_BUILD_OS);
    return buf;
}

// Meant to run once the whole line is parsed, as precedence depends on the flags and not on the
// order typed. The printers return, so the exits have to be made here.
void handle_help_and_version(int help, int xhelp, int version, void (*print_help)(),
                             void (*print_xhelp)(), const char* command) {
    if (help) {
        print_help();
        exit_with(0);
    }
    if (xhelp) {
        print_xhelp();
        exit_with(0);
    }
    if (version) {
        std::printf("%s: %s\n\n", command ? command : program_name(), version_string());
        std::printf("Copyright (C) 2026 The trov developers. Free software; no warranty.\n");
        std::printf("\n");
        std::printf("\n");
        exit_with(0);
    }
}

}  // namespace trov
