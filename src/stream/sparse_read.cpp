#include "stream/sparse_read.h"

#include <cstring>

#include "base/errctl.h"
#include "base/messages.h"
#include "base/settings.h"
#include "formats/props.h"
#include "formats/tar/tcb.h"
#include "io/buffer.h"
#include "stream/data_loop.h"

namespace trov {
namespace {

constexpr int64_t BLOCK = 512;

bool g_old_layout_warned = false;

bool damaged(const FileInfo& info, const char* why) {
    warn_code(-1, "Bad sparse map in '%s': %s.\n", info.f_name, why);
    return false;
}

// A record that the size counts comes out of the member's data.
bool next_record(FileInfo& info, char* record, bool counted) {
    if (counted) {
        if (info.f_rsize < BLOCK) return false;
        info.f_rsize -= BLOCK;
    }
    return read_bytes(record, BLOCK) == BLOCK;
}

// The entries of an extension record; the reason when it holds none.
const char* take_record(const char* record, SparseMap& map) {
    if (empty_sparse_entry(record)) return "empty extension record";
    if (!map.reserve(SPARSE_EXT_ENTRIES)) return "";
    int got = get_sparse_entries(record, SPARSE_EXT_ENTRIES, map);
    return got == SPARSE_BAD_ENTRY ? "bad entry" : got < 0 ? "" : nullptr;
}

bool map_from_header(FileInfo& info, SparseMap& map) {
    TCB& tcb = *info.f_tcb;
    SparseHeaderArea area = sparse_header_area(tcb);
    if (area.old_layout && !g_old_layout_warned && !settings().diagnostics.nowarn) {
        warn_code(-1, "WARNING: Archive uses old sparse format. Please upgrade!\n");
        g_old_layout_warned = true;
    }
    int got = get_sparse_entries(tcb.t_block + area.entries_at, area.entries, map);
    if (got == SPARSE_BAD_ENTRY) return damaged(info, "bad entry");
    if (got < 0) return false;
    bool more = area.entries == 0 || tcb.t_block[area.flag_at] != '\0';
    const bool counted = !(props().pr_flags & PR_GNU_SPARSE_BUG);
    // The records are consumed now; nothing else must skip them again.
    tcb.t_block[area.flag_at] = '\0';
    char record[BLOCK];
    while (more) {
        if (!next_record(info, record, counted)) return damaged(info, "archive ends in the map");
        if (const char* why = take_record(record, map)) {
            // Where the size leaves records out, a record that is no map
            // was most likely the first block of the data: the skip of the
            // rest then ends at the next header.
            if (!*why) return false;
            if (!counted) info.f_rsize = info.f_rsize > BLOCK ? info.f_rsize - BLOCK : 0;
            return damaged(info, why);
        }
        more = record[SPARSE_EXT_FLAG] != '\0';
    }
    return true;
}

// Decimal numbers each ended by a newline: the count, then offset and size
// of each region; padded to whole records.
struct TextMap {
    char record[BLOCK];
    int at = BLOCK;
};

bool next_number(FileInfo& info, TextMap& t, int64_t* out) {
    int64_t value = 0;
    int digits = 0;
    for (;;) {
        if (t.at == BLOCK) {
            if (!next_record(info, t.record, true)) return false;
            t.at = 0;
        }
        char c = t.record[t.at++];
        if (c == '\n') break;
        if (c < '0' || c > '9' || ++digits > 18) return false;
        value = value * 10 + (c - '0');
    }
    *out = value;
    return digits > 0;
}

bool map_from_data(FileInfo& info, SparseMap& map) {
    TextMap t;
    int64_t count = 0;
    if (!next_number(info, t, &count)) return damaged(info, "bad map at the start of the data");
    // Each entry takes four bytes at least, in this record or the rest of
    // the member: a count beyond that is no map.
    if (count > (info.f_rsize + (BLOCK - t.at)) / 4 + 1) return damaged(info, "more entries than data");
    for (int64_t i = 0; i < count; i++) {
        int64_t offset = 0, numbytes = 0;
        if (!next_number(info, t, &offset) || !next_number(info, t, &numbytes))
            return damaged(info, "bad map at the start of the data");
        if (numbytes > 0 && !map.add(offset, numbytes)) return false;
    }
    return true;
}

bool map_from_xhdr(const FileInfo& info, SparseMap& map) {
    const PaxSparseState& st = pax_sparse_state();
    if (st.bad) return damaged(info, "bad GNU.sparse records");
    if (!map.reserve(st.map.count)) return false;
    // A map of empty regions only keeps no entries.
    if (st.map.count > 0)
        std::memcpy(map.entries, st.map.entries, sizeof(SparseRegion) * static_cast<size_t>(st.map.count));
    map.count = st.map.count;
    return true;
}

bool read_map(FileInfo& info, SparseMap& map) {
    switch (pax_sparse_state().kind) {
    case PaxSparse::map_in_data: return map_from_data(info, map);
    case PaxSparse::map_in_header: return map_from_xhdr(info, map);
    case PaxSparse::none: break;
    }
    if (pax_sparse_state().bad) return damaged(info, "bad GNU.sparse records");
    if (info.f_typeflag != 'S' || !info.f_tcb) return damaged(info, "no map");
    return map_from_header(info, map);
}

}  // namespace

bool get_sparse_map(FileInfo& info, SparseMap& map) {
    map.clear();
    if (!read_map(info, map)) return false;
    const Settings& s = settings();
    if (s.diagnostics.debug) {
        print_message("rsize: %lld\n", static_cast<long long>(info.f_rsize));
        for (int i = 0; i < map.count; i++)
            print_message("i: %d offset: %lld numbytes: %lld\n", i, static_cast<long long>(map.entries[i].offset),
                          static_cast<long long>(map.entries[i].numbytes));
    }
    if (const char* why = sparse_map_problem(map, info.f_size, info.f_rsize)) return damaged(info, why);
    return true;
}

void skip_damaged_sparse(FileInfo& info) {
    // Counted: a member that is not extracted must not end the run as a success.
    report_problem(ErrorCondition::READ, info.f_name, -1, "Skipping '%s' sorry ...\n", info.f_name);
    warn_code(-1, "WARNING: '%s' is damaged\n", info.f_name);
    void_file(info);
}

}  // namespace trov
