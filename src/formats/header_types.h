// Header type numbers, their names and descriptions. A negative number is
// the same format with every byte pair exchanged.
#pragma once
#include <climits>
#include <cstdio>

#include "formats/props.h"

namespace trov {

enum : int {
    H_UNDEF = 0,
    H_UNKNOWN_TAR = 1,
    H_V7TAR = 2,
    H_TAR = 3,
    H_TROV = 4,
    H_GNUTAR = 5,
    H_USTAR = 6,
    H_XTROV = 7,
    H_XUSTAR = 8,
    H_EXUSTAR = 9,
    H_PAX = 10,
    H_SUNTAR = 11,
    H_BAR = 15,
    H_BIN = 16,
    H_CPIO = 17,
    H_ODC = 18,
    H_NBIN = 19,
    H_CRCBIN = 20,
    H_ASC = 21,
    H_CRC = 22,
    H_MAX = 22,
};

// Table entry of the code; an unknown code (negative ones included) gives
// "UNDEFINED" / "Undefined archive".
const char* hdrtype_name(int code);
const char* hdrtype_desc(int code);

// Code of the selectable type with exactly this name; -1 when none.
int hdrtype_by_name(const char* name);

// "%s%s archive.\n": "swapped " for a negative code, then the name.
void print_hdrtype(FILE* stream, int code);

// Results of header_type_by_name besides a type code.
constexpr int HEADER_TYPE_UNKNOWN = INT_MIN;
constexpr int HEADER_TYPE_HELP = INT_MIN + 1;

// An H=/artype= value: a leading 'S' is removed and negates the code.
// Returns the code, HEADER_TYPE_HELP for "help" (after the 'S'), or
// HEADER_TYPE_UNKNOWN for anything that is no selectable name.
int header_type_by_name(const char* name);

// Name of the absolute value of a (possibly swapped) code.
const char* header_type_name(int type);

// "Header types:\n", then "\t%s\t%s\n" per selectable type, via print_message.
void print_header_types();

// The whole H= option: returns the code; "help" prints the list and exits
// with 0; an unknown name prints "Illegal header type '%s'.\n" and the list
// and exits with -1.
int header_type_option(const char* value);

}  // namespace trov
