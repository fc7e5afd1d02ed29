/*
 * Translates between header type codes, their names and the H= option text, with the rows of the
 * format registry as the only source of names. Lookups by code fall back to the undefined row and
 * so always yield a printable string. Lookups by name consider selectable rows only.
 */
#include "formats/header_types.h"

#include <cstring>

#include "base/messages.h"
#include "formats/registry.h"

namespace trov {
namespace {

// An unknown code (negative ones included) gives "UNDEFINED".
const FormatRow& entry(int code) {
    if (code < 0) return undefined_format();
    const FormatRow* row = find_format(code);
    return row ? *row : undefined_format();
}

}  // namespace

const char* hdrtype_name(int code) { return entry(code).name; }

const char* hdrtype_desc(int code) { return entry(code).desc; }

int hdrtype_by_name(const char* name) {
    for (const FormatRow& e : format_rows())
        if (e.selectable && std::strcmp(e.name, name) == 0) return e.code;
    return -1;
}

void print_hdrtype(FILE* stream, int code) {
    // Widened before negating because -INT_MIN does not fit an int; HEADER_TYPE_UNKNOWN has
    // exactly that value.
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
    // The -1 of a failed lookup cannot be passed on: it is also the result for a swapped code 1.
    // The special results therefore lie at the far end of the int range.
    if (code < 0) return HEADER_TYPE_UNKNOWN;
    return swapped ? -code : code;
}

const char* header_type_name(int type) {
    long long abs_type = type < 0 ? -static_cast<long long>(type) : type;
    return hdrtype_name(abs_type > H_MAX ? H_UNDEF : static_cast<int>(abs_type));
}

void print_header_types() {
    print_message("Header types:\n");
    for (const FormatRow& e : format_rows())
        if (e.selectable) print_message("\t%s\t%s\n", e.name, e.desc);
}

int header_type_option(const char* value) {
    int code = header_type_by_name(value);
    if (code == HEADER_TYPE_HELP) {
        print_header_types();
        exit_with(0);
    }
    if (code == HEADER_TYPE_UNKNOWN) {
        // Shows the name as it was looked up, without the 'S'.
        warn_code(-1, "Illegal header type '%s'.\n", value[0] == 'S' ? value + 1 : value);
        print_header_types();
        exit_with(EXIT_USAGE);
    }
    return code;
}

}  // namespace trov
