/*
 * Keeps one shared record of the archive's header type and judges header blocks by it. fix_hdrtype
 * stores the type and in the same step switches the format properties and the statistics, so the
 * end-block test, which reads the properties, and the magic check, which reads the type, stay in
 * agreement. Until a type is fixed the magic check works with H_XTROV.
 */
#include "formats/header_state.h"

#include <cstring>

#include "base/archive_stats.h"
#include "base/messages.h"
#include "formats/checksum.h"
#include "formats/header_types.h"
#include "formats/numbers.h"
#include "formats/props.h"
#include "formats/registry.h"

namespace trov {
namespace {

struct ReaderState {
    int type = H_XTROV;
    bool known = false;
    char version = 0;
};

ReaderState g_reader;

bool all_zero(const TCB& b) {
    for (char c : b.t_block)
        if (c != 0) return false;
    return true;
}

bool magic_ok(const TCB& b) {
    // A type with no table row or no recogniser passes, which leaves the checksum as its only
    // test.
    const FormatRow* row = find_format(g_reader.type);
    return !row || !row->recognise || row->recognise(b);
}

}  // namespace

int current_hdrtype() { return g_reader.type; }
bool hdrtype_known() { return g_reader.known; }

void fix_hdrtype(int type) {
    ArchiveStats& st = archive_stats();
    g_reader.type = type;
    g_reader.known = true;
    set_props(type);
    st.header_type = type;
    // Negative means undecided, so the first type fixed settles the byte order and later calls
    // leave it alone.
    if (st.swapped < 0) st.swapped = type < 0 ? 1 : 0;
}

char archive_version() { return g_reader.version; }
void set_archive_version(char vers) { g_reader.version = vers; }

void reset_header_reader() { g_reader = ReaderState{}; }

bool is_end_block(const TCB& b) {
    if (props().pr_nflags & PR_DUMB_EOF) return b.t_block[0] == '\0';
    return all_zero(b);
}

bool verify_header(TCB& b, bool end_block, int64_t position) {
    const long long at = static_cast<long long>(position);
    unsigned long stored = octal_to_ulong(b.v7.t_chksum, sizeof b.v7.t_chksum);
    unsigned long sum = static_cast<unsigned long>(tcb_checksum(b.t_block));
    // A computed sum of 0 never counts as a match, even if the stored field also parses to 0.
    if (sum != 0 && sum == stored) {
        if (magic_ok(b)) return true;
        warn_code(-1, "Wrong magic at: %lld: '%.8s'.\n", at, b.ustar.t_magic);
        int type = g_reader.type < 0 ? -g_reader.type : g_reader.type;
        // With a good checksum, a wrong magic is fatal except for H_GNUTAR, swapped or not, where
        // the warning is enough.
        return type == H_GNUTAR;
    }
    if (end_block) {
        warn_code(-1, "EOF Block at: %lld ignored.\n", at);
        return false;
    }
    if (try_other_checksum_sign(b.t_block, stored)) return true;
    warn_code(-1, "Checksum error at: %lld: 0%lo should be 0%lo.\n", at, stored, sum);
    return false;
}

}  // namespace trov
