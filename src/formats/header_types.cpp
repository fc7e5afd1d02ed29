#include "formats/header_types.h"

#include <cstring>

#include "base/messages.h"

namespace trov {
namespace {

struct TypeEntry {
    int code;
    const char* name;
    const char* desc;
    bool selectable;
};

constexpr TypeEntry entries[] = {
    {H_UNDEF, "UNDEFINED", "Undefined archive", false},
    {H_UNKNOWN_TAR, "unknown tar", "Unknown tar format", false},
    {H_V7TAR, "v7tar", "Old UNIX V7 tar format", true},
    {H_TAR, "tar", "Old BSD tar format", true},
    {H_TROV, "trov", "Old trov format from 1985", true},
    {H_GNUTAR, "gnutar", "GNU tar format 1989 (violates POSIX)", true},
    {H_USTAR, "ustar", "Standard POSIX.1-1988 tar format", true},
    {H_XTROV, "xtrov", "Extended standard tar (trov 1994)", true},
    {H_XUSTAR, "xustar", "'xtrov' format without tar signature", true},
    {H_EXUSTAR, "exustar", "'xustar' format - always x-header", true},
    {H_PAX, "pax", "Extended POSIX.1-2001 standard tar", true},
    {H_SUNTAR, "suntar", "Sun's extended pre-POSIX.1-2001", true},
    {H_BAR, "bar", "SunOS 4.x bar format", false},
    {H_BIN, "bin", "cpio UNIX V7 binary format", true},
    {H_CPIO, "cpio", "cpio POSIX.1-1988 format", true},
    {H_ODC, "odc", "cpio POSIX.1-1988 with SYSv compat", true},
    {H_NBIN, "nbin", "CPIO NBIN", false},
    {H_CRCBIN, "crcbin", "CPIO CRCBIN", false},
    {H_ASC, "asc", "SYSvr4 cpio ascii expanded device #", true},
    {H_CRC, "crc", "'asc' format + CRC", true},
};

const TypeEntry& entry(int code) {
    for (const TypeEntry& e : entries)
        if (e.code == code) return e;
    return entries[0];
}

}  // namespace

const char* hdrtype_name(int code) { return entry(code).name; }

const char* hdrtype_desc(int code) { return entry(code).desc; }

int hdrtype_by_name(const char* name) {
    for (const TypeEntry& e : entries)
        if (e.selectable && std::strcmp(e.name, name) == 0) return e.code;
    return -1;
}

void print_hdrtype(FILE* stream, int code) {
    long long abs_code = code < 0 ? -static_cast<long long>(code) : code;
    if (abs_code > H_MAX) abs_code = H_UNDEF;
    std::fprintf(stream, "%s%s archive.\n", code < 0 ? "swapped " : "",
                 hdrtype_name(static_cast<int>(abs_code)));
}

int header_type_by_name(const char* name) {
    bool swapped = name[0] == 'S';
    if (swapped) name++;
    if (std::strcmp(name, "help") == 0) return HEADER_TYPE_HELP;
    int code = hdrtype_by_name(name);
    if (code < 0) return HEADER_TYPE_UNKNOWN;
    return swapped ? -code : code;
}

const char* header_type_name(int type) {
    long long abs_type = type < 0 ? -static_cast<long long>(type) : type;
    return hdrtype_name(abs_type > H_MAX ? H_UNDEF : static_cast<int>(abs_type));
}

void print_header_types() {
    print_message("Header types:\n");
    for (const TypeEntry& e : entries)
        if (e.selectable) print_message("\t%s\t%s\n", e.name, e.desc);
}

int header_type_option(const char* value) {
    int code = header_type_by_name(value);
    if (code == HEADER_TYPE_HELP) {
        print_header_types();
        exit_with(0);
    }
    if (code == HEADER_TYPE_UNKNOWN) {
        warn_code(-1, "Illegal header type '%s'.\n", value[0] == 'S' ? value + 1 : value);
        print_header_types();
        exit_with(EXIT_USAGE);
    }
    return code;
}

}  // namespace trov
