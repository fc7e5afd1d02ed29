#include "driver/options/option_values.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "base/errctl.h"
#include "base/getargs.h"
#include "base/messages.h"
#include "build_info.h"
#include "formats/header_types.h"
#include "ops/diff/diffopts.h"

namespace trov {
namespace {

Settings& target(void* arg) { return *static_cast<Settings*>(arg); }

// Values of options kept in 32-bit settings.
bool fits_long(int64_t v) {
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
    s.find_argc = *pac - 1;
    s.find_argv = *pav + 1;
    s.find_given = 1;
    *pac = 1;
    return 0;
}

int diffopts_option(const char* value, void* arg, int*, char***) {
    Settings& s = target(arg);
    s.diffopts_given = 1;
    s.diffopts_text = value;
    return parse_diffopts(value, &s.diffopts) == 1 ? 1 : -1;
}

int header_type_callback(const char* value, void* arg, int*, char***) {
    target(arg).header_type = header_type_option(value);
    return 1;
}

int fifo_size_option(const char* value, void* arg, int*, char***) {
    Settings& s = target(arg);
    int64_t v;
    if (!parse_size(value, 1, &v) || !fits_long(v)) return -1;
    s.fs = v;
    s.fs_given = 1;
    return 1;
}

void add_archive_name(Settings& s, const char* name) {
    if (static_cast<int>(s.archive_names.size()) >= MAX_ARCHIVE_NAMES)
        fatal_code(EXIT_USAGE, "Too many tar files (max is %d).\n", MAX_ARCHIVE_NAMES);
    if (!s.archive_names.empty() && (std::strcmp(name, "-") == 0 || s.archive_names[0] == "-"))
        fatal_code(EXIT_USAGE, "Cannot handle multi volume archives from/to stdin/stdout.\n");
    s.archive_names.emplace_back(name);
}

int archive_name_option(const char* value, void* arg, int*, char***) {
    add_archive_name(target(arg), value);
    return 1;
}

int block_size_option(const char* value, void* arg, int*, char***) {
    Settings& s = target(arg);
    int64_t v;
    if (!parse_size(value, 1, &v) || !fits_long(v)) return -1;
    s.bs = v;
    s.bs_given = 1;
    return 1;
}

int blocks_option(const char* value, void* arg, int*, char***) {
    Settings& s = target(arg);
    int64_t v;
    if (!parse_size(value, 512, &v)) return -1;
    s.blocks_bytes = v;
    s.blocks_given = 1;
    return 1;
}

int pattern_option(const char* value, void* arg, int*, char***) {
    Settings& s = target(arg);
    s.patterns.emplace_back(value);
    return 1;
}

int pax_p_option(const char* value, void* arg, int*, char***) {
    Settings& s = target(arg);
    s.pax_p = value;
    for (const char* c = value; *c; c++) {
        switch (*c) {
        case 'a': break;
        case 'e':
            s.p = 1;
            s.acl = 1;
            s.xattr = 1;
            s.xfflags = 1;
            s.pax_p_restore_owner = 1;
            s.m = 0;
            break;
        case 'm': s.m = 1; break;
        case 'o': s.pax_p_restore_owner = 1; break;
        case 'p': s.p = 1; break;
        default:
            print_message("%s: Bad character '%c' in option '-p %s'.\n", program_name(), *c, value);
            return -1;
        }
    }
    return 1;
}

int pax_follow_option(const char*, void* arg, int*, char***) {
    Settings& s = mutable_settings();
    switch (*static_cast<const char*>(arg)) {
    case 'L': s.walkflags |= 0x20; break;
    case 'H': s.walkflags |= 0x10; break;
    default: s.walkflags &= ~0x30; break;
    }
    return 1;
}

int maxsize_option(const char* value, void* arg, int*, char***) {
    Settings& s = target(arg);
    int64_t v;
    if (!parse_size(value, 1024, &v)) return -1;
    s.maxsize = v;
    return 1;
}

int tsize_option(const char* value, void* arg, int*, char***) {
    Settings& s = target(arg);
    int64_t v;
    if (!parse_size(value, 512, &v)) return -1;
    s.tsize = static_cast<uint64_t>(v);
    s.tsize_given = 1;
    return 1;
}

int substitution_option(const char* value, void* arg, int*, char***) {
    Settings& s = target(arg);
    if (s.substitutions.size() >= 100)
        fatal_code(EXIT_USAGE, "Too many substitutions (max is %d).\n", 100);
    s.substitutions.emplace_back(value);
    return 1;
}

int errctl_option(const char* value, void*, int*, char***) {
    mutable_settings().errctl_files.emplace_back(value);
    return read_error_rules(value);
}

const char* version_string() {
    static char buf[128];
    if (!buf[0])
        std::snprintf(buf, sizeof buf, "%s %s (%s-%s-%s)", "trov", "1.5a73", TROV_BUILD_CPU,
                      TROV_BUILD_VENDOR, TROV_BUILD_OS);
    return buf;
}

void handle_help_and_version(int help, int xhelp, int version, void (*print_help)(),
                             void (*print_xhelp)()) {
    if (help) {
        print_help();
        exit_with(0);
    }
    if (xhelp) {
        print_xhelp();
        exit_with(0);
    }
    if (version) {
        std::printf("%s: %s\n\n", program_name(), version_string());
        std::printf("Copyright (C) 2026 The trov developers. Free software; no warranty.\n");
        std::printf("\n");
        std::printf("\n");
        exit_with(0);
    }
}

}  // namespace trov
