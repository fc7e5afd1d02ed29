/*
 * Translates the fixed part of a cpio header between its bytes and a CpioNumbers record, for three
 * layouts. The two text layouts are described by tables of fields that one parser and one builder
 * walk in either base; the binary layout is handled as 13 words of 16 bits. Nothing here judges
 * the magic or reports a number too large for its field: values are cut silently, so callers must
 * check beforehand.
 */
#include "formats/cpio/cpio_fields.h"

#include <cstring>
#include <iterator>

namespace trov {
namespace {

// Ties a member of CpioNumbers to its place in the header, so that parsing and building use the
// same table and cannot disagree about offsets.
struct Field {
    uint64_t CpioNumbers::*value;
    int offset;
    int width;
};

// The fields follow the six-byte magic without gaps, and the last ends at 65 + 11 = 76, the size
// cpio_header_size() gives. A changed width moves all fields after it.
constexpr Field ODC_FIELDS[] = {
    {&CpioNumbers::dev, 6, 6},    {&CpioNumbers::ino, 12, 6},       {&CpioNumbers::mode, 18, 6},
    {&CpioNumbers::uid, 24, 6},   {&CpioNumbers::gid, 30, 6},       {&CpioNumbers::nlink, 36, 6},
    {&CpioNumbers::rdev, 42, 6},  {&CpioNumbers::mtime, 48, 11},    {&CpioNumbers::namesize, 59, 6},
    {&CpioNumbers::filesize, 65, 11},
};

constexpr Field ASC_FIELDS[] = {
    {&CpioNumbers::ino, 6, 8},       {&CpioNumbers::mode, 14, 8},     {&CpioNumbers::uid, 22, 8},
    {&CpioNumbers::gid, 30, 8},      {&CpioNumbers::nlink, 38, 8},    {&CpioNumbers::mtime, 46, 8},
    {&CpioNumbers::filesize, 54, 8}, {&CpioNumbers::devmaj, 62, 8},   {&CpioNumbers::devmin, 70, 8},
    {&CpioNumbers::rdevmaj, 78, 8},  {&CpioNumbers::rdevmin, 86, 8},  {&CpioNumbers::namesize, 94, 8},
    {&CpioNumbers::check, 102, 8},
};

// The value of one digit in base 8 or 16, or -1. Other programs write the
// hexadecimal digits in upper case.
int digit(char c, int base) {
    if (c >= '0' && c <= '7') return c - '0';
    if (base == 8) return -1;
    if (c >= '8' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Every position must hold a digit, so a blank or NUL fails the header. Fields before the bad one
// are already stored in n by then.
bool parse_text(const char* h, const Field* f, const Field* end, int base, CpioNumbers& n) {
    for (; f != end; ++f) {
        uint64_t v = 0;
        for (int i = 0; i < f->width; i++) {
            int d = digit(h[f->offset + i], base);
            if (d < 0) return false;
            // Octal "000644" runs through 6, 52 and 420. The widest field, 11 octal digits, needs
            // 33 bits, so v cannot overflow.
            v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        }
        n.*(f->value) = v;
    }
    return true;
}

// shift is the number of bits per digit, 3 for octal and 4 for hexadecimal. Filling from the right
// pads with zeros on the left and drops what does not fit: 262144 in six octal digits comes out as
// 000000. No NUL is added.
void put_digits(char* field, int width, uint64_t v, int shift) {
    static const char digits[] = "0123456789abcdef";
    const uint64_t mask = (uint64_t{1} << shift) - 1;
    for (int i = width - 1; i >= 0; i--) {
        field[i] = digits[v & mask];
        v >>= shift;
    }
}

void build_text(char* h, const Field* f, const Field* end, int shift, const CpioNumbers& n) {
    for (; f != end; ++f) put_digits(h + f->offset, f->width, n.*(f->value), shift);
}

// The 13 words of a binary header; the magic tells their byte order.
void parse_bin(const char* header, CpioNumbers& n) {
    const auto* u = reinterpret_cast<const unsigned char*>(header);
    // The magic 070707 is 0x71C7, so a first byte of C7 means the low byte comes first. Any other
    // first byte is read as high byte first.
    const bool little = u[0] == 0xC7;
    uint64_t w[13];
    for (int i = 0; i < 13; i++)
        w[i] = little ? (u[2 * i] | (u[2 * i + 1] << 8)) : ((u[2 * i] << 8) | u[2 * i + 1]);
    n.dev = w[1];
    n.ino = w[2];
    n.mode = w[3];
    n.uid = w[4];
    n.gid = w[5];
    n.nlink = w[6];
    n.rdev = w[7];
    // The two halves of a 32-bit value stand high word first in either byte order: words 1 and 2
    // give 65538.
    n.mtime = (w[8] << 16) | w[9];
    n.namesize = w[10];
    n.filesize = (w[11] << 16) | w[12];
}

void build_bin(char* header, const CpioNumbers& n) {
    const uint64_t w[13] = {070707,          n.dev,           n.ino,   n.mode,           n.uid,
                            n.gid,           n.nlink,         n.rdev,  n.mtime >> 16,    n.mtime,
                            n.namesize,      n.filesize >> 16, n.filesize};
    for (int i = 0; i < 13; i++) {
        // Words are written high byte first whatever the machine's order, so the header begins 71
        // C7. Only the low 16 bits of each entry are kept, which is why mtime and filesize can be
        // listed unmasked as their own low halves.
        header[2 * i] = static_cast<char>((w[i] >> 8) & 0xFF);
        header[2 * i + 1] = static_cast<char>(w[i] & 0xFF);
    }
}

}  // namespace

CpioLayout cpio_layout(int type) {
    // The sign of a type plays no part in the layout, so -17 and 17 are both odc. Types not listed
    // here fall to the binary layout.
    int t = type < 0 ? -type : type;
    if (t == 17 || t == 18) return CpioLayout::odc;
    if (t == 21 || t == 22) return CpioLayout::asc;
    return CpioLayout::bin;
}

int cpio_header_size(CpioLayout layout) {
    switch (layout) {
        case CpioLayout::odc: return 76;
        case CpioLayout::asc: return 110;
        case CpioLayout::bin: break;
    }
    return 26;
}

bool cpio_parse(const char* header, CpioLayout layout, CpioNumbers& n) {
    // Clears what an earlier header left, since no layout fills every member: odc has no check,
    // asc no dev.
    n = CpioNumbers{};
    switch (layout) {
        case CpioLayout::odc: return parse_text(header, std::begin(ODC_FIELDS), std::end(ODC_FIELDS), 8, n);
        case CpioLayout::asc: return parse_text(header, std::begin(ASC_FIELDS), std::end(ASC_FIELDS), 16, n);
        case CpioLayout::bin: break;
    }
    parse_bin(header, n);
    // Any 16 bits form a number, so a binary header cannot fail here.
    return true;
}

void cpio_build(char* header, CpioLayout layout, const CpioNumbers& n, const char* magic) {
    switch (layout) {
        case CpioLayout::odc:
            // Six characters are copied without a NUL; the first field starts right behind them.
            // The binary layout ignores the argument and writes its own magic.
            std::memcpy(header, magic, 6);
            build_text(header, std::begin(ODC_FIELDS), std::end(ODC_FIELDS), 3, n);
            return;
        case CpioLayout::asc:
            std::memcpy(header, magic, 6);
            build_text(header, std::begin(ASC_FIELDS), std::end(ASC_FIELDS), 4, n);
            return;
        case CpioLayout::bin: break;
    }
    build_bin(header, n);
}

// Fills one asc field alone; bits above the low 32 are lost.
void cpio_put_hex8(char* field, uint64_t value) { put_digits(field, 8, value, 4); }

}  // namespace trov
