/*
 * Composes and splits device numbers with the platform's makedev(), major() and minor(), cutting
 * the result to 32 bits. The minor's width is measured once by device_init(); until then
 * dev_minorbits() answers 8. Composing and splitting do not depend on that width.
 */
#include "formats/devices.h"

#include <sys/sysmacros.h>
#include <sys/types.h>

#include "base/messages.h"

namespace trov {
namespace {

int g_minorbits = 8;

}  // namespace

void device_init(bool debug) {
    int bits = 0;
    // Probes one bit at a time: with glibc minor(0x80) is 0x80 but minor(0x100) is 0, which gives
    // 8.
    for (uint64_t v = 1; bits < 32 && minor(static_cast<dev_t>(v)) == v; v <<= 1) bits++;
    g_minorbits = bits;
    if (debug) print_message("dev_minorbits:    %d\n", g_minorbits);
}

int dev_minorbits() { return g_minorbits; }

uint32_t make_rdev(uint32_t major_no, uint32_t minor_no) {
    return static_cast<uint32_t>(makedev(major_no, minor_no));
}

uint32_t rdev_major(uint32_t rdev) { return static_cast<uint32_t>(major(static_cast<dev_t>(rdev))); }

uint32_t rdev_minor(uint32_t rdev) { return static_cast<uint32_t>(minor(static_cast<dev_t>(rdev))); }

// Bits lost in the 32-bit cut show up here: glibc puts bit 12 of a major above bit 31, so major
// 4096 fails.
bool rdev_representable(uint32_t major_no, uint32_t minor_no) {
    uint32_t rdev = make_rdev(major_no, minor_no);
    return rdev_major(rdev) == major_no && rdev_minor(rdev) == minor_no;
}

}  // namespace trov
