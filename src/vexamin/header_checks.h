// The POSIX.1-1990 ustar rules that vexamin checks in every header block.
// Findings are written to `out`; the once-per-run notices about vendor and
// POSIX.1-2001 typeflags go to standard error.
#pragma once
#include <cstdint>
#include <cstdio>

namespace trov::vex {

// ustar field offsets and lengths.
struct Field {
    int offset;
    int length;
};
constexpr Field t_name{0, 100}, t_mode{100, 8}, t_uid{108, 8}, t_gid{116, 8}, t_size{124, 12},
    t_mtime{136, 12}, t_chksum{148, 8}, t_linkname{157, 100}, t_magic{257, 6}, t_version{263, 2},
    t_uname{265, 32}, t_gname{297, 32}, t_devmajor{329, 8}, t_devminor{337, 8}, t_prefix{345, 155};
constexpr int t_typeflag = 156;

// What one run has seen and reported so far.
struct RunFlags {
    bool posix2001_seen = false;
    bool vendor_reported[26] = {};
};

// The byte as it appears in messages: control bytes as "^X", high bytes
// with a leading '~'. out needs room for 4 bytes.
const char* printable_byte(unsigned char c, char out[4]);

// Leading blanks skipped, then octal digits up to the field's end.
uint64_t parse_octal(const unsigned char* block, Field f);

bool check_octal_field(FILE* out, const unsigned char* block, Field f, const char* name);
bool check_string_field(FILE* out, const unsigned char* block, Field f, const char* name);
bool check_typeflag(FILE* out, unsigned char type, RunFlags& flags);

// All field checks of one header, in order; true when every one passed.
bool check_header_fields(FILE* out, const unsigned char* block, RunFlags& flags);

}  // namespace trov::vex
