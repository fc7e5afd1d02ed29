// Checking the first headers of a continuation volume: is it the volume
// that comes next, and how many blocks of volume and continuation headers
// come before the data goes on.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "base/archive_stats.h"
#include "base/messages.h"
#include "formats/checksum.h"
#include "formats/numbers.h"
#include "formats/pax/xheader.h"
#include "formats/props.h"
#include "formats/tar/header_detect.h"
#include "formats/tar/tcb.h"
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

// The header at the cursor with its data, when all of the data lies in what
// was read; 0 otherwise: a size from a damaged header could point back or
// wrap around.
int64_t blocks_with_data(const Cursor& c) {
    int64_t size = data_size(c);
    if (size < 0 || size > c.left - 512) return 0;
    return 1 + (size + 511) / 512;
}

void pass(Cursor& c, int64_t blocks) {
    c.at += blocks * 512;
    c.left -= blocks * 512;
    c.blocks += blocks;
}

// Where a continuation header says the volume goes on with the member's
// data, and how much of it is left. The left part is what both sides count
// alike: a sparse map before the data is in the offset for some writers.
struct Continuation {
    bool found = false;
    bool ours = false;  // written by us: its time is the set's
    int64_t offset = 0;
    int64_t left = 0;
    int64_t time = 0;
};

int64_t number(const char* field) { return static_cast<int64_t>(field_to_ullong(field, 12)); }

// The records of the extended header at x, within what was read.
void apply_records(const Cursor& x, FileInfo& info) {
    int64_t size = std::max<int64_t>(std::min(data_size(x), x.left - 512), 0);
    std::string records(x.at + 512, static_cast<std::size_t>(size));
    parse_xhdr(info, records.data(), records.data() + records.size());
}

// Ours are named so; other writers name the file and keep the offset where
// GNU tar does, the size field holding what is left.
Continuation continuation_at(const Cursor& c, const Cursor* x) {
    const TCB& tcb = *reinterpret_cast<const TCB*>(c.at);
    static const char OURS[] = "././@MultHeader";
    Continuation k{true, std::memcmp(c.at, OURS, sizeof OURS) == 0};
    k.time = number(tcb.v7.t_mtime);
    k.left = data_size(c);
    if (!k.ours) k.offset = number(tcb.gnu.t_offset);
    else if (has_xtrov_magic(tcb) && !has_ustar_magic(tcb)) k.offset = number(tcb.trov_sp.t_offset);
    else k.offset = number(tcb.xtrov_sp.t_offset);
    if (!x) return k;
    FileInfo scratch{};
    apply_records(*x, scratch);
    if (scratch.f_xflags & XF_OFFSET) k.offset = scratch.f_contoffset;
    if (scratch.f_xflags & XF_SIZE) k.left = scratch.f_rsize;
    return k;
}

// An extended header that belongs to a label or continuation header, with
// its data; one before the first member of the volume is that member's.
bool pass_their_xhdr(Cursor& c, Cursor& x) {
    if (header_at(c) != 'x') return false;
    int64_t blocks = blocks_with_data(c);
    if (blocks == 0) return false;
    Cursor after = c;
    pass(after, blocks);
    char next = header_at(after);
    if (next != 'V' && next != 'M') return false;
    x = c;
    c = after;
    return true;
}

// The label and continuation headers after the global header.
Continuation pass_member_headers(Cursor& c) {
    Cursor x = c;
    bool have_x = pass_their_xhdr(c, x);
    char tf = header_at(c);
    if (tf == 'V') {
        pass(c, 1);
        have_x = pass_their_xhdr(c, x);
        tf = header_at(c);
    }
    if (tf != 'M') return {};
    Continuation k = continuation_at(c, have_x ? &x : nullptr);
    pass(c, 1);
    return k;
}

// Volumes given in the wrong order, twice, from another set or after a
// short one go on elsewhere in the data: read on, they would extract
// another file's bytes into this one. Where a member's data starts right
// at the change, writers differ in whether its sparse map or headers count
// as begun, so nothing is refused there.
bool continues_member(const Continuation& k) {
    const ArchiveStats& st = archive_stats();
    int64_t size = st.read_member_size, done = st.read_member_done;
    int64_t set_time = volhdr_outgoing().label_time;
    if (k.found && k.ours && set_time != 0 && k.time != set_time) {
        std::string found = date_text(k.time);
        warn_code(-1, "Dump date %s does not match expected", found.c_str());
        print_message(" %s\n", date_text(set_time));
        return false;
    }
    if (size < 0) return true;
    bool inside = done < size;
    if (!k.found) {
        if (!inside || done == 0) return true;
        warn_code(-1, "Volume does not continue the member at byte %lld\n", static_cast<long long>(done));
        return false;
    }
    if (!inside) {
        if (k.offset == 0) return true;
        warn_code(-1, "Volume continues a member at byte %lld where a new member is expected\n",
                  static_cast<long long>(k.offset));
        return false;
    }
    if (k.left == size - done || (done == 0 && k.offset == 0)) return true;
    warn_code(-1, "Volume continues a member at byte %lld with %lld bytes left, expected %lld bytes left\n",
              static_cast<long long>(k.offset), static_cast<long long>(k.left), static_cast<long long>(size - done));
    return false;
}

int64_t global_blocks(const Cursor& c) { return 1 + (std::min(data_size(c), c.left - 512) + 511) / 512; }

std::string global_records(const Cursor& c) {
    int64_t size = std::min(data_size(c), c.left - 512);
    return std::string(c.at + 512, static_cast<std::size_t>(std::max<int64_t>(size, 0)));
}

// The decimal value of a record, -1 when there is none.
int64_t record_value(const std::string& records, std::string_view keyword) {
    std::string key(1, ' ');
    key.append(keyword);
    key.push_back('=');
    std::size_t at = records.find(key);
    if (at == std::string::npos) return -1;
    int64_t v = 0;
    for (std::size_t i = at + key.size(); i < records.size() && records[i] >= '0' && records[i] <= '9'; i++)
        v = v * 10 + (records[i] - '0');
    return v;
}

// GNU tar's POSIX layout names the continued file in a global header of
// its own; the part's extended header and member header follow, and then
// the data.
bool pass_foreign_continuation(Cursor& c, Continuation& k) {
    std::string records = global_records(c);
    int64_t left = record_value(records, "GNU.volume.size");
    if (left < 0) return false;
    k = Continuation{true, false, std::max<int64_t>(record_value(records, "GNU.volume.offset"), 0), left};
    pass(c, global_blocks(c));
    if (header_at(c) == 'x') {
        int64_t blocks = blocks_with_data(c);
        if (blocks == 0) return false;
        pass(c, blocks);
    }
    if (header_at(c) != 0) pass(c, 1);
    return true;
}

// The records of the 'g' header at the cursor into the incoming record.
void read_global(const Cursor& c) {
    std::string records = global_records(c);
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
        if (!(volhdr_incoming().flags & VH_VOLNO)) {
            Continuation k;
            if (!pass_foreign_continuation(c, k)) return true;
            if (!continues_member(k)) return false;
            *skip_blocks = c.blocks;
            return true;
        }
        if (!same_volume_set(volume)) return false;
        pass(c, global_blocks(c));
    }
    Continuation k = pass_member_headers(c);
    if (!continues_member(k)) return false;
    *skip_blocks = c.blocks;
    return true;
}

}  // namespace trov
