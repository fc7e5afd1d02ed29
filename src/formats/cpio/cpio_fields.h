// The numbers of a cpio header and the three layouts that hold them: the
// binary one of 16-bit words (in either byte order), the octal one of
// odc and the hexadecimal one of asc and crc.
#pragma once
#include <cstdint>

namespace trov {

enum class CpioLayout { bin, odc, asc };

struct CpioNumbers {
    uint64_t dev, devmaj, devmin;  // odc and bin: dev; asc: major and minor
    uint64_t ino, mode, uid, gid, nlink;
    uint64_t rdev, rdevmaj, rdevmin;  // the same split for a device file
    uint64_t mtime, namesize, filesize, check;
};

// The layout of a cpio header type (sign ignored); bin for any other type.
CpioLayout cpio_layout(int type);
int cpio_header_size(CpioLayout layout);

// The fields of a header whose magic was checked; false when a field of an
// ASCII layout holds something else than digits of its base.
bool cpio_parse(const char* header, CpioLayout layout, CpioNumbers& n);

// Writes every field, `magic` first (ASCII layouts). Too large values lose
// their leading digits; bin is written high byte first.
void cpio_build(char* header, CpioLayout layout, const CpioNumbers& n, const char* magic);

// Eight lower-case hexadecimal digits: the check field of crc.
void cpio_put_hex8(char* field, uint64_t value);

}  // namespace trov
