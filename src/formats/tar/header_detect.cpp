/*
 * Works out the format of a 512-byte block from its checksums and magic marks. get_hdrtype tries
 * tar, then bar, then cpio, and if nothing fits it swaps each byte pair and tries once more,
 * returning the type negated. Once the tar checksum holds, tar_type picks the member of the tar
 * family. The recognise functions are separate yes-or-no tests for the registry's rows; they look
 * at the marks alone and rely on the checksum having been verified.
 */
#include "formats/tar/header_detect.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "base/messages.h"
#include "base/settings.h"
#include "formats/checksum.h"
#include "formats/header_types.h"
#include "formats/numbers.h"
#include "formats/tar/tar_codec.h"

namespace trov {
namespace {

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

bool octal_run(const char* p, int n) {
    for (int i = 0; i < n; i++)
        if (!is_octal_digit(p[i])) return false;
    return true;
}

bool blank_or_nul(char c) { return c == ' ' || c == '\0'; }

bool is_extended_typeflag(char c) { return c == 'g' || c == 'x'; }

int decided(int type) {
    if (settings().diagnostics.debug) print_hdrtype(stderr, type);
    return type;
}

// The order of tests matters, since xtrov, xustar, pax and suntar blocks all carry the ustar magic
// and the narrower marks must be tried first. It never returns H_UNDEF: a block with a good
// checksum is at least an unknown tar.
int tar_type(const TCB& b) {
    if (has_xtrov_magic(b)) return has_ustar_magic(b) ? H_XTROV : H_TROV;
    char tf = b.v7.t_typeflag;
    if (has_ustar_magic(b)) {
        // xustar has no signature of its own, so well-formed time fields stand in for one. An
        // extended header as the first block then makes it exustar.
        if (xustar_times_ok(b)) return is_extended_typeflag(tf) ? H_EXUSTAR : H_XUSTAR;
        if (is_extended_typeflag(tf)) return H_PAX;
        return tf == 'X' ? H_SUNTAR : H_USTAR;
    }
    if (has_gnu_magic(b)) return H_GNUTAR;
    // These are the last two bytes of the mode field, which old tar ends with a blank and a NUL.
    if (b.t_block[106] == ' ' && b.t_block[107] == '\0') return H_TAR;
    if (tf == 'V' || tf == 'M') {
        if (settings().diagnostics.debug) print_message("gnutar buggy archive.\n");
        return H_GNUTAR;
    }
    return H_UNKNOWN_TAR;
}

int cpio_type(const char* p) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    if (std::memcmp(p, "070701", 6) == 0) return H_ASC;
    if (std::memcmp(p, "070702", 6) == 0) return H_CRC;
    if (std::memcmp(p, "070707", 6) == 0) return H_CPIO;
    if (u[0] == 0x71 && u[1] == 0xC1) return H_NBIN;
    if (u[0] == 0x71 && u[1] == 0xC2) return H_CRCBIN;
    // 0x71C7 is octal 070707, the binary cpio magic. Both byte orders are accepted here, and the
    // sign of the result tells which one it is.
    if ((u[0] == 0x71 && u[1] == 0xC7) || (u[0] == 0xC7 && u[1] == 0x71)) return cpio_bin_order(p);
    return H_UNDEF;
}

}  // namespace

bool has_ustar_magic(const TCB& b) {
    return std::memcmp(b.ustar.t_magic, "ustar", 6) == 0 && std::memcmp(b.ustar.t_version, "00", 2) == 0;
}

bool has_gnu_magic(const TCB& b) { return std::memcmp(b.gnu.t_magic, GNU_MAGIC, 8) == 0; }

bool has_xtrov_magic(const TCB& b) { return std::memcmp(b.t_block + 508, XTROV_MAGIC, 4) == 0; }

bool xustar_times_ok(const TCB& b) {
    const char* p = b.t_block;
    // A filled byte 475 is tolerated just for a continuation member, and then only as a blank or
    // with a base-256 value at 464.
    if (p[475] != '\0') {
        bool continuation = b.v7.t_typeflag == 'M';
        if (!continuation || !(p[475] == ' ' || (p[464] & 0x80))) return false;
    }
    // Access time is at 476 to 486 with its end mark at 487, change time at 488 to 498 with its
    // end mark at 499.
    return octal_run(p + 476, 11) && octal_run(p + 488, 11) && blank_or_nul(p[487]) && blank_or_nul(p[499]);
}

int cpio_bin_order(const char* block) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(block);
    // Read low byte first; a result above 257 (a 256-byte name and its NUL) is taken as the wrong
    // order. Bytes 0 and 5 give 1280, so they are read again as 5.
    unsigned namesize = u[20] | (u[21] << 8);
    if (namesize > 257) namesize = (u[20] << 8) | u[21];
    // A name that runs past the block tells nothing: take the written order.
    if (25 + namesize >= TCB_SIZE) return H_BIN;
    // The name follows the 26-byte header, so its NUL belongs at 25 + namesize. For the name "a"
    // the size is 2 and byte 27 is NUL; with swapped pairs the NUL is at 26 and the letter at 27.
    if (u[24 + namesize] != 0 || u[25 + namesize] == 0) return H_BIN;
    return -H_BIN;
}

bool recognise_trov(const TCB& b) { return b.trov.t_vers <= '0' || has_xtrov_magic(b); }
bool recognise_gnutar(const TCB& b) { return has_gnu_magic(b); }
// Leaves the version bytes unchecked, unlike has_ustar_magic.
bool recognise_ustar(const TCB& b) { return std::memcmp(b.ustar.t_magic, "ustar", 6) == 0; }
bool recognise_xtrov(const TCB& b) { return has_ustar_magic(b) && has_xtrov_magic(b); }
bool recognise_xustar(const TCB& b) { return has_ustar_magic(b) && (xustar_times_ok(b) || has_xtrov_magic(b)); }

// A second call restores the data; the last byte of an odd size stays in place.
void swap_block(char* data, int size) {
    for (int i = 0; i + 1 < size; i += 2) std::swap(data[i], data[i + 1]);
}

int get_hdrtype(TCB& b, bool retry, int64_t position) {
    const bool debug = settings().diagnostics.debug;
    unsigned long stored = octal_to_ulong(b.v7.t_chksum, sizeof b.v7.t_chksum);
    unsigned long sum = static_cast<unsigned long>(tcb_checksum(b.t_block));
    if (sum == stored || try_other_checksum_sign(b.t_block, stored)) return decided(tar_type(b));

    if (debug && !retry)
        print_message("Bad tar checksum at: %lld: 0%lo should be 0%lo.\n", static_cast<long long>(position),
                      stored, sum);
    if (b.t_block[BAR_VOLHDR_OFFSET] == 'V') {
        unsigned long bar_stored = octal_to_ulong(b.t_block + BAR_CHKSUM_OFFSET, 8);
        unsigned long bar_sum = static_cast<unsigned long>(bar_checksum(b.t_block));
        if (bar_sum == bar_stored) return decided(H_BAR);
        if (debug && !retry)
            print_message("Bad bar checksum at: %lld: 0%lo should be 0%lo.\n",
                          static_cast<long long>(position), bar_stored, bar_sum);
    }
    // Tried after the checksummed formats because only a few magic bytes are compared.
    if (int cpio = cpio_type(b.t_block); cpio != H_UNDEF) return decided(cpio);

    if (debug) print_message("no tar archive??\n");
    // Ends the recursion after one swapped attempt.
    if (retry) return H_UNDEF;
    swap_block(b.t_block, TCB_SIZE);
    int swapped = get_hdrtype(b, true, position);
    // Swapped back whatever was found, since the caller's block must come back unchanged. An
    // H_UNDEF result stays 0 when negated.
    swap_block(b.t_block, TCB_SIZE);
    return -swapped;
}

}  // namespace trov
