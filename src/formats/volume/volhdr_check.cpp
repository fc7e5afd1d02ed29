// Checking the first headers of a continuation volume: is it the volume
// that comes next, and how many blocks of volume and continuation headers
// come before the data goes on.
#include <cstring>
#include <string>

#include "base/archive_stats.h"
#include "base/messages.h"
#include "formats/checksum.h"
#include "formats/numbers.h"
#include "formats/pax/xheader.h"
#include "formats/props.h"
#include "formats/volume/volhdr.h"

namespace trov {
namespace {

struct Cursor {
    const char* at;
    int64_t left;
    int64_t blocks = 0;
};

// The typeflag of a valid header at the cursor, or 0.
char header_at(const Cursor& c) {
    if (c.left < 512) return 0;
    char tf = c.at[156];
    if (!(props().pr_typeflagtab[static_cast<unsigned char>(tf)] & TF_VALID)) return 0;
    return checksum_ok(c.at) ? tf : 0;
}

int64_t data_size(const Cursor& c) { return static_cast<int64_t>(field_to_ullong(c.at + 124, 12)); }

void pass(Cursor& c, int64_t blocks) {
    c.at += blocks * 512;
    c.left -= blocks * 512;
    c.blocks += blocks;
}

// An extended header that belongs to a label or continuation header, with
// its data; one before the first member of the volume is that member's.
void pass_their_xhdr(Cursor& c) {
    if (header_at(c) != 'x') return;
    Cursor after = c;
    pass(after, 1 + (data_size(c) + 511) / 512);
    char next = header_at(after);
    if (next == 'V' || next == 'M') c = after;
}

// The label and continuation headers after the global header.
void pass_member_headers(Cursor& c) {
    pass_their_xhdr(c);
    char tf = header_at(c);
    if (tf == 'V') {
        pass(c, 1);
        pass_their_xhdr(c);
        tf = header_at(c);
    }
    if (tf == 'M') pass(c, 1);
}

// The records of the 'g' header at the cursor into the incoming record.
void read_global(const Cursor& c) {
    int64_t size = std::min(data_size(c), c.left - 512);
    std::string records(c.at + 512, static_cast<std::size_t>(std::max<int64_t>(size, 0)));
    volhdr_clear(volhdr_incoming());
    FileInfo scratch{};
    parse_xhdr(scratch, records.data(), records.data() + records.size());
    const Settings& s = settings();
    if (!s.diagnostics.verbose) return;
    // Perhaps the FIFO's tape side: out now, not when it exits.
    print_volhdr(volhdr_incoming(), s.derived.list_stream);
    std::fflush(s.derived.list_stream);
}

int64_t previous_blocks() {
    const ArchiveStats& st = archive_stats();
    return int64_t{st.blocking_factor} * st.previous_records + st.previous_partial_bytes / 512;
}

bool same_volume_set(int volume) {
    const VolumeHeader& in = volhdr_incoming();
    const VolumeHeader& out = volhdr_outgoing();
    if (in.dumpdate.sec != out.dumpdate.sec || in.dumpdate.usec != out.dumpdate.usec) {
        std::string found = date_text(in.dumpdate.sec);
        warn_code(-1, "Dump date %s does not match expected", found.c_str());
        print_message(" %s\n", date_text(out.dumpdate.sec));
        return false;
    }
    if (in.volno != volume) {
        warn_code(-1, "Volume number %d does not match expected %d\n", in.volno, volume);
        return false;
    }
    long long expected = static_cast<long long>(out.blockoff) + previous_blocks();
    if (in.blockoff != 0 && static_cast<long long>(in.blockoff) != expected)
        fatal_code(-1, "Volume offset %lld does not match expected %lld\n", static_cast<long long>(in.blockoff),
                   expected);
    return true;
}

}  // namespace

bool check_volume(const char* block, int64_t available, int volume, int64_t* skip_blocks) {
    Cursor c{block, available};
    *skip_blocks = 0;
    if (header_at(c) == 'g') {
        read_global(c);
        if (!(volhdr_incoming().flags & VH_VOLNO)) return true;
        if (!same_volume_set(volume)) return false;
        pass(c, 1 + (std::min(data_size(c), c.left - 512) + 511) / 512);
    }
    pass_member_headers(c);
    *skip_blocks = c.blocks;
    return true;
}

}  // namespace trov
