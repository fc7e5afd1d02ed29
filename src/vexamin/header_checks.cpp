/*
 * Checks the fields of one ustar header and prints a warning for each deviation.
 * check_header_fields runs the single checks in field order and adds up the failures without
 * stopping at the first, so one pass reports everything wrong with a header. The checks read the
 * raw block through offset and length, since fields need not end in a NUL. RunFlags is carried
 * from header to header, which keeps the notices on vendor and POSIX.1-2001 types to one per run.
 */
#include "vexamin/header_checks.h"

#include "base/messages.h"

namespace trov::vex {
namespace {

bool is_octal_digit(unsigned char c) { return c >= '0' && c <= '7'; }

void report_char(FILE* out, const char* what, unsigned char c, const char* name, int index) {
    char pr[4];
    std::fprintf(out, "Warning: %s '%s' (0x%02X) found in field '%s[%d]'\n", what, printable_byte(c, pr),
                 c, name, index);
}

// The name fields may fill all 100 bytes; a NUL right behind such a name
// is reported.
bool check_name_end(FILE* out, const unsigned char* block, Field f, const char* label) {
    // Index f.length is the first byte of the field that follows: t_mode for the name, t_magic for
    // the link name. Only a name that fills all 100 bytes and has a NUL there fails.
    const unsigned char* p = block + f.offset;
    if (p[0] == 0 || p[f.length - 1] == 0 || p[f.length] != 0) return true;
    std::fprintf(out, "Warning: %s[100] is a null character.\n", label);
    return false;
}

// The expected text must supply f.length bytes. For the 6 bytes of t_magic the NUL that ends
// "ustar" is the sixth and is compared too; for t_version only the two digits are.
bool check_fixed_bytes(FILE* out, const unsigned char* block, Field f, const char* expect,
                       const char* name) {
    bool ok = true;
    for (int i = 0; i < f.length; i++) {
        unsigned char c = block[f.offset + i];
        if (c == static_cast<unsigned char>(expect[i])) continue;
        report_char(out, "illegal character", c, name, i);
        ok = false;
    }
    return ok;
}

void notice(FILE* out, const char* text) {
    // Keep the notice in place among the findings when both streams share a file.
    std::fflush(out);
    print_message("%s", text);
}

}  // namespace

// Examples: 0x01 gives "^A", 0x7F gives "^?", 0x81 gives "~^A" and 0xE1 gives "~a". The longest
// form has three characters, which with the NUL fills the 4 bytes of out.
const char* printable_byte(unsigned char c, char out[4]) {
    char* p = out;
    if (c < 0x20 || c == 0x7F) {
        *p++ = '^';
        *p++ = static_cast<char>(c ^ 0x40);
    } else if ((c >= 0x80 && c <= 0x9F) || c == 0xFF) {
        *p++ = '~';
        *p++ = '^';
        *p++ = static_cast<char>(c ^ 0xC0);
    } else if (c >= 0xA0) {
        *p++ = '~';
        *p++ = static_cast<char>(c & 0x7F);
    } else {
        *p++ = static_cast<char>(c);
    }
    *p = '\0';
    return out;
}

// Stops at the first byte that is no octal digit and reports nothing; a field without digits
// yields 0. Twelve digits, the longest field used, stay below 2^36, so the value cannot overflow.
uint64_t parse_octal(const unsigned char* block, Field f) {
    const unsigned char* p = block + f.offset;
    const unsigned char* end = p + f.length;
    while (p < end && *p == ' ') p++;
    uint64_t v = 0;
    for (; p < end && is_octal_digit(*p); p++) v = v * 8 + (*p - '0');
    return v;
}

// Goes through the field in three states: before the first digit, within the digits, and after the
// blank or NUL that ended them. A blank or NUL counts as an end only once a digit was seen; before
// that it is reported as non octal, although parse_octal skips leading blanks. "0000644" with a
// NUL behind it passes, while eight digits in an 8-byte field lack the end character.
bool check_octal_field(FILE* out, const unsigned char* block, Field f, const char* name) {
    bool ok = true, digits = false, ended = false;
    for (int i = 0; i < f.length; i++) {
        unsigned char c = block[f.offset + i];
        bool filler = c == ' ' || c == '\0';
        if (ended) {
            if (!filler) {
                report_char(out, "illegal end character", c, name, i);
                ok = false;
            }
        } else if (filler && digits) {
            ended = true;
        } else if (is_octal_digit(c)) {
            digits = true;
        } else {
            report_char(out, "non octal character", c, name, i);
            ok = false;
        }
    }
    // A field without any digit needs no message here, as each of its bytes was reported in the
    // loop.
    if (digits && !ended) {
        std::fprintf(out, "Warning: no end character found in field '%s'\n", name);
        ok = false;
    }
    return ok;
}

// A field that starts with text only has its last byte checked; what lies between the first NUL
// and that byte is not looked at. A field that starts with a NUL must be NUL throughout.
bool check_string_field(FILE* out, const unsigned char* block, Field f, const char* name) {
    const unsigned char* p = block + f.offset;
    if (p[0] != '\0') {
        unsigned char last = p[f.length - 1];
        if (last == '\0') return true;
        report_char(out, "non null string terminator character", last, name, f.length - 1);
        return false;
    }
    bool ok = true;
    for (int i = 1; i < f.length; i++) {
        if (p[i] == '\0') continue;
        report_char(out, "non null character", p[i], name, i);
        ok = false;
    }
    return ok;
}

bool check_typeflag(FILE* out, unsigned char type, RunFlags& flags) {
    if (type == '\0' || (type >= '0' && type <= '7')) return true;
    if (type >= 'A' && type <= 'Z') {
        // One flag per letter, so each vendor type is announced once. Such a type does not count
        // as a failure.
        bool& seen = flags.vendor_reported[type - 'A'];
        if (!seen) {
            seen = true;
            std::fflush(out);
            print_message("Archive uses Vendor specific extension file type '%c'.\n", type);
        }
        return true;
    }
    if (type == 'g' || type == 'x') {
        if (!flags.posix2001_seen) {
            // The walk reads this flag later to choose its hint when a checksum is wrong.
            flags.posix2001_seen = true;
            notice(out, "Archive uses POSIX.1-2001 extensions.\n");
            notice(out, "The correctness of the size field cannot be checked for this reason.\n");
        }
        return true;
    }
    char pr[4];
    std::fprintf(out, "Warning: Archive uses illegal file type '%s' (0x%02X).\n", printable_byte(type, pr), type);
    return false;
}

bool check_header_fields(FILE* out, const unsigned char* block, RunFlags& flags) {
    int failed = 0;
    failed += !check_name_end(out, block, t_name, "t_name");
    failed += !check_name_end(out, block, t_linkname, "t_linkname");
    failed += !check_octal_field(out, block, t_mode, "t_mode");
    uint64_t mode = parse_octal(block, t_mode);
    // A mode of 0100644 has file type bits above 07777: the warning shows it and the 0644 that
    // remains after masking.
    if (mode & ~uint64_t{07777}) {
        std::fprintf(out, "Warning: too many bits in t_mode field: 0%llo, should be 0%llo\n",
                     static_cast<unsigned long long>(mode), static_cast<unsigned long long>(mode & 07777));
        failed++;
    }
    failed += !check_octal_field(out, block, t_uid, "t_uid");
    failed += !check_octal_field(out, block, t_gid, "t_gid");
    failed += !check_octal_field(out, block, t_size, "t_size");
    failed += !check_octal_field(out, block, t_mtime, "t_mtime");
    failed += !check_octal_field(out, block, t_chksum, "t_chksum");
    failed += !check_typeflag(out, block[t_typeflag], flags);
    failed += !check_fixed_bytes(out, block, t_magic, "ustar", "t_magic");
    failed += !check_fixed_bytes(out, block, t_version, "00", "t_version");
    failed += !check_string_field(out, block, t_uname, "t_uname");
    failed += !check_string_field(out, block, t_gname, "t_gname");
    failed += !check_octal_field(out, block, t_devmajor, "t_devmajor");
    failed += !check_octal_field(out, block, t_devminor, "t_devminor");
    return failed == 0;
}

}  // namespace trov::vex
