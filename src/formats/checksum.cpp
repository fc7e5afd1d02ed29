/*
 * Computes and verifies header checksums under one signedness that the whole run shares.
 * checksum_ok() tries the current signedness first and hands a mismatch to
 * try_other_checksum_sign(), which may switch it for all later blocks, read or written.
 */
#include "formats/checksum.h"

#include "base/messages.h"
#include "base/settings.h"
#include "formats/numbers.h"
#include "formats/props.h"

namespace trov {
namespace {

// -1: not decided yet, taken from the option on first use.
int signed_flag = -1;

// Byte decides how bytes from 0x80 up count: 0xFF adds 255 as unsigned char and -1 as signed char.
template <typename Byte>
int block_checksum(const void* block, std::size_t field) {
    const Byte* p = static_cast<const Byte*>(block);
    int sum = 0;
    for (std::size_t i = 0; i < BLOCK_SIZE; i++) sum += p[i];
    if (sum == 0) return 0;
    // Taking the field's bytes out again and adding eight blanks (256) makes its present content
    // irrelevant, so it need not be blanked before the sum is taken.
    for (std::size_t i = field; i < field + 8; i++) sum -= p[i];
    return sum + 8 * ' ';
}

int checksum_at(const void* block, std::size_t field) {
    return checksum_is_signed() ? block_checksum<signed char>(block, field)
                                : block_checksum<unsigned char>(block, field);
}

}  // namespace

int tcb_checksum_unsigned(const void* block) {
    return block_checksum<unsigned char>(block, TAR_CHKSUM_OFFSET);
}

int tcb_checksum_signed(const void* block) {
    return block_checksum<signed char>(block, TAR_CHKSUM_OFFSET);
}

int tcb_checksum(const void* block) { return checksum_at(block, TAR_CHKSUM_OFFSET); }

int bar_checksum(const void* block) { return checksum_at(block, BAR_CHKSUM_OFFSET); }

bool checksum_is_signed() {
    // The option is read once; later changes to it have no effect here.
    if (signed_flag < 0) signed_flag = settings().archive.signed_checksum ? 1 : 0;
    return signed_flag != 0;
}

void set_checksum_signed(bool is_signed) { signed_flag = is_signed ? 1 : 0; }

bool try_other_checksum_sign(const void* block, unsigned long stored) {
    bool was = checksum_is_signed();
    // The flag has to change before the sum is taken, because tcb_checksum() reads it.
    set_checksum_signed(!was);
    if (static_cast<unsigned long>(tcb_checksum(block)) == stored) {
        warn_code(-1, "WARNING: archive uses %s checksums.\n", was ? "unsigned" : "signed");
        return true;
    }
    set_checksum_signed(was);
    return false;
}

bool checksum_ok(const void* block) {
    const char* p = static_cast<const char*>(block);
    unsigned long stored = octal_to_ulong(p + TAR_CHKSUM_OFFSET, 8);
    if (static_cast<unsigned long>(tcb_checksum(block)) == stored) return true;
    return try_other_checksum_sign(block, stored);
}

void write_checksum(void* block, char fillc) {
    char* p = static_cast<char*>(block);
    // Unsigned sums reach at most 504 * 255 + 256 = 128776, below the mask, so it only alters
    // negative sums of signed bytes.
    uint32_t sum = static_cast<uint32_t>(tcb_checksum(block)) & 0x1FFFF;
    ulong_to_octal(p + TAR_CHKSUM_OFFSET, sum, fillc == '0' ? 7 : 6, fillc);
}

void write_checksum(void* block) { write_checksum(block, props().pr_fillc); }

}  // namespace trov
