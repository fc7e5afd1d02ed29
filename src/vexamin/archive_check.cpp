/*
 * Walks an archive from header to header and decides whether it complies. The loop in run reads a
 * block, looks for the zero block that starts the end mark, compares checksums and hands a good
 * header to member, which checks the fields and skips the data so that the next read lands on the
 * next header. A failed field only clears the compliant flag and the walk goes on; a wrong
 * checksum, an early end of input or a missing second zero block ends it with false.
 */
#include "vexamin/archive_check.h"

#include <cstdint>

#include "formats/checksum.h"
#include "vexamin/block_reader.h"
#include "vexamin/header_checks.h"

namespace trov::vex {
namespace {

struct Walk {
    BlockReader reader;
    FILE* out;
    bool verbose;
    int64_t block = 0;  // blocks read so far: the number of the next one
    RunFlags flags;
    bool compliant = true;

    Walk(int fd, FILE* o, bool v) : reader(fd), out(o), verbose(v) {}

    // Stops the walk at a block whose checksum is wrong.
    void bad_checksum(const unsigned char* hdr, long stored, long computed) {
        std::fprintf(out, "Bad Checksum %0llo != %0llo at block %lld\n", static_cast<unsigned long long>(stored),
                     static_cast<unsigned long long>(computed), static_cast<long long>(block));
        // A match with the signed sum explains the mismatch, but the walk still ends here. On
        // block 0 neither of the other hints is printed, as no good header came before it.
        if (stored == tcb_checksum_signed(hdr)) {
            std::fprintf(out, "Warning: archive uses signed checksums.\n");
        } else if (block > 0) {
            std::fprintf(out, flags.posix2001_seen
                                  ? "The archive may either be corrupted or using the POSIX.1-2001 size field.\n"
                                  : "Warning: Corrupted TAR archive.\n");
        }
    }

    // After the first zero block: true when the second one follows.
    bool second_eof_block() {
        std::fprintf(out, "Found 1st EOF block at %lld\n", static_cast<long long>(block));
        block++;
        const unsigned char* hdr = reader.next_block();
        if (!hdr) {
            std::fprintf(out, "Hard EOF at block %lld (second EOF block missing)\n", static_cast<long long>(block));
            return false;
        }
        if (tcb_checksum_unsigned(hdr) != 0) {
            std::fprintf(out, "Second EOF block missing at %lld\n", static_cast<long long>(block));
            return false;
        }
        std::fprintf(out, "Found 2nd EOF block at %lld\n", static_cast<long long>(block));
        return true;
    }

    // Checks one header with a valid checksum; false when its data is cut short.
    bool member(const unsigned char* hdr) {
        block++;
        uint64_t size = parse_octal(hdr, t_size);
        // Room for a full prefix, the slash, a full name and the NUL: 155 + 1 + 100 + 1 = 257. The
        // precisions in the formats matter because a full field has no NUL of its own.
        char name[257];
        const char* text = reinterpret_cast<const char*>(hdr);
        if (hdr[t_prefix.offset] != '\0')
            std::snprintf(name, sizeof name, "%.155s/%.100s", text + t_prefix.offset, text);
        else
            std::snprintf(name, sizeof name, "%.100s", text);
        char link[101];
        std::snprintf(link, sizeof link, "%.100s", text + t_linkname.offset);

        bool ok = check_header_fields(out, hdr, flags);
        unsigned char type = hdr[t_typeflag];
        // Rounds up to whole blocks: 0 bytes take 0 blocks, 512 take 1 and 513 take 2.
        uint64_t data_blocks = (size + TAR_BLOCK - 1) / TAR_BLOCK;
        if ((type == '1' || type == '2') && size != 0) {
            std::fprintf(out, "Warning: t_size field: %0llu, should be 0 for %s link\n",
                         static_cast<unsigned long long>(size), type == '1' ? "hard" : "symbolic");
            ok = false;
        }
        // These types carry no data blocks here whatever their size field says, so a link with a
        // wrong size is reported above but does not make the walk jump over the next header.
        if (type >= '1' && type <= '6') data_blocks = 0;

        if (!ok || verbose) {
            const char* failing = ok ? "" : "Failing ";
            std::fprintf(out, "*** %sFilename '%s'\n", failing, name);
            if (link[0]) std::fprintf(out, "*** %sLinkname '%s'\n", failing, link);
        }
        if (!ok) compliant = false;

        // The skip may refill the reader's buffer, so hdr must not be used from here on.
        uint64_t skipped = reader.skip_blocks(data_blocks);
        block += static_cast<int64_t>(skipped);
        if (skipped < data_blocks) {
            std::fprintf(out, "Hard EOF at block %lld\n", static_cast<long long>(block));
            return false;
        }
        return true;
    }

    bool run() {
        for (;;) {
            const unsigned char* hdr = reader.next_block();
            if (!hdr) {
                std::fprintf(out, "Hard EOF at block %lld\n", static_cast<long long>(block));
                return false;
            }
            long stored = static_cast<long>(parse_octal(hdr, t_chksum));
            long computed = tcb_checksum_unsigned(hdr);
            // Tested before the comparison: a zero block also has a stored value of 0 and would
            // pass as a member. The second block is looked for first so that its findings are
            // printed even when an earlier header has failed.
            if (computed == 0) return second_eof_block() && compliant;
            if (stored != computed) {
                bad_checksum(hdr, stored, computed);
                return false;
            }
            if (!member(hdr)) return false;
        }
    }
};

}  // namespace

bool check_archive(int fd, FILE* out, bool verbose) {
    Walk walk(fd, out, verbose);
    return walk.run();
}

}  // namespace trov::vex
