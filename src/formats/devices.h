// Device numbers: the platform's major/minor split, held in the 32-bit
// f_rdev of the file record.
#pragma once
#include <cstdint>

namespace trov {

// Counts the contiguous low bits that minor() gives back unchanged; with
// debug prints "dev_minorbits:    %d\n".
void device_init(bool debug);
int dev_minorbits();

uint32_t make_rdev(uint32_t major_no, uint32_t minor_no);
uint32_t rdev_major(uint32_t rdev);
uint32_t rdev_minor(uint32_t rdev);

// True when composing the two numbers and splitting again gives them back.
bool rdev_representable(uint32_t major_no, uint32_t minor_no);

}  // namespace trov
