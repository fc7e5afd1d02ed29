// Header block checksums. A tar checksum is the sum of all 512 bytes with the
// eight bytes of t_chksum (offsets 148..155) counted as blanks; the "bar"
// checksum does the same with its field at offsets 48..55. A block whose
// plain byte sum is 0 (an all-zero block) has checksum 0, which no header
// reader accepts as valid.
#pragma once
#include <cstddef>

namespace trov {

constexpr std::size_t BLOCK_SIZE = 512;
constexpr std::size_t TAR_CHKSUM_OFFSET = 148;
constexpr std::size_t BAR_CHKSUM_OFFSET = 48;

// Checksums of a 512-byte block with a fixed signedness (bytes summed as
// 0..255 or as -128..127). These do not look at or change the global flag.
int tcb_checksum_unsigned(const void* block);
int tcb_checksum_signed(const void* block);

// Checksums with the run's current signedness.
int tcb_checksum(const void* block);
int bar_checksum(const void* block);

// The run's signedness. Until set explicitly it is taken from the
// signed_checksum option on first use.
bool checksum_is_signed();
void set_checksum_signed(bool is_signed);

// A header matched only with the other signedness: switches the flag and
// warns "WARNING: archive uses %s checksums.\n" when the stored value matches
// that way, else leaves the flag as it was and returns false.
bool try_other_checksum_sign(const void* block, unsigned long stored);

// t_chksum parsed as octal and compared with tcb_checksum, trying the other
// signedness on a mismatch.
bool checksum_ok(const void* block);

// Writes the checksum of the block (current signedness, masked with 0x1FFFF)
// into t_chksum: 7 digits for '0' fill, else 6, followed by a blank.
void write_checksum(void* block, char fillc);
// The same with the fill character of the format in force.
void write_checksum(void* block);

}  // namespace trov
