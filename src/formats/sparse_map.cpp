/*
 * Keeps the growable list of a sparse file's data regions, converts it to and from header entries,
 * and tests it against the sizes an archive states. sparse_header_area tells where the entries of
 * a header lie, and get_sparse_entries appends them to a map. That step checks the form of the
 * fields alone; order, overlap and range are left to sparse_map_problem, which has to see the
 * finished map.
 */
#include "formats/sparse_map.h"

#include <cerrno>
#include <cstdlib>

#include "base/messages.h"
#include "formats/numbers.h"
#include "formats/props.h"

namespace trov {
namespace {

constexpr int FIRST_CAPACITY = 25;

// Doubles while small, then adds 512 at a time: 0, 25, 50, 100, 200, 400, 800, 1312.
int grown_capacity(int capacity) {
    if (capacity == 0) return FIRST_CAPACITY;
    return capacity <= 511 ? capacity * 2 : capacity + 512;
}

// Empty, base-256, or octal digits between blanks and NULs. Anything else
// is no entry: data read as a map where a flag promised one.
bool entry_field(const char* f) {
    // The high bit marks base-256, where the remaining bytes are binary and cannot be checked as
    // digits.
    if (f[0] & 0x80) return true;
    int i = 0;
    while (i < 12 && f[i] == ' ') i++;
    while (i < 12 && f[i] >= '0' && f[i] <= '7') i++;
    for (; i < 12; i++)
        if (f[i] != '\0' && f[i] != ' ') return false;
    return true;
}

}  // namespace

SparseMap::~SparseMap() { std::free(entries); }

// Also lifts the failed mark, so the map can be used again.
void SparseMap::clear() {
    std::free(entries);
    entries = nullptr;
    count = capacity = 0;
    failed = false;
}

// Once an allocation has failed, each further call returns false without a second message until
// clear() is called.
bool SparseMap::reserve(int more) {
    if (failed) return false;
    if (count + more <= capacity) return true;
    int wanted = capacity;
    while (wanted < count + more) wanted = grown_capacity(wanted);
    auto* grown = static_cast<SparseRegion*>(std::realloc(entries, sizeof(SparseRegion) * wanted));
    if (!grown) {
        warn_sys(entries ? "Cannot grow sparse buf.\n" : "Cannot alloc sparse buf.\n");
        // realloc leaves the old block allocated when it fails, so it is freed here. The mark is
        // set afterwards because clear() resets it.
        clear();
        failed = true;
        return false;
    }
    entries = grown;
    capacity = wanted;
    return true;
}

bool SparseMap::add(int64_t offset, int64_t numbytes) {
    if (!reserve(1)) return false;
    entries[count++] = SparseRegion{offset, numbytes};
    return true;
}

int64_t SparseMap::data_bytes() const {
    int64_t total = 0;
    for (int i = 0; i < count; i++) total += entries[i].numbytes;
    return total;
}

void put_sparse_entries(char* area, const SparseRegion* regions, int n) {
    for (int i = 0; i < n; i++, area += SPARSE_ENTRY_SIZE) {
        ullong_to_field(area, static_cast<uint64_t>(regions[i].offset), 11);
        ullong_to_field(area + 12, static_cast<uint64_t>(regions[i].numbytes), 11);
    }
}

// Entries are appended, so the result counts those read by this call and not map.count. On an
// error the entries read before it stay in the map.
int get_sparse_entries(const char* area, int max, SparseMap& map) {
    int n = 0;
    for (; n < max; n++, area += SPARSE_ENTRY_SIZE) {
        if (!entry_field(area) || !entry_field(area + 12)) return SPARSE_BAD_ENTRY;
        uint64_t numbytes = field_to_ullong(area + 12, 12);
        if (numbytes == 0) break;
        // Values beyond the signed range are kept negative: the checks refuse them.
        if (!map.add(static_cast<int64_t>(field_to_ullong(area, 12)), static_cast<int64_t>(numbytes))) return -1;
    }
    return n;
}

bool empty_sparse_entry(const char* area) {
    for (int i = 0; i < SPARSE_ENTRY_SIZE; i++)
        if (area[i] != '\0') return false;
    return true;
}

SparseHeaderArea sparse_header_area(const TCB& tcb) {
    const Props& p = props();
    if (p.pr_flags & PR_GNU_SPARSE_BUG) return {386, p.pr_sparse_in_hdr, 482, false};
    // Byte 366 lies inside the first entry's offset field (356 to 367). If it is filled while the
    // prefix at 345 is empty, the header itself holds entries.
    if (tcb.t_block[345] == '\0' && tcb.t_block[366] != '\0') return {356, 4, 355, true};
    return {356, p.pr_sparse_in_hdr, 355, false};
}

const char* sparse_map_problem(const SparseMap& map, int64_t real_size, int64_t data_size) {
    if (real_size < 0) return "bad real size";
    int64_t end = 0, total = 0;
    for (int i = 0; i < map.count; i++) {
        const SparseRegion& r = map.entries[i];
        if (r.offset < 0 || r.numbytes < 0) return "entry out of range";
        // Tested before overlap to give the right reason: after a region at 50 of 10 bytes, offset
        // 20 is unsorted and offset 55 overlaps. Offset 60 passes, as regions may touch.
        if (i > 0 && r.offset < map.entries[i - 1].offset) return "unsorted entries";
        if (r.offset < end) return "overlapping entries";
        // Subtracts instead of adding, so huge values cannot overflow; the first test keeps the
        // difference from going negative. With a real size of 100, 20 bytes at 90 fail since 90 >
        // 80.
        if (r.numbytes > real_size || r.offset > real_size - r.numbytes) return "entry beyond the real size";
        end = r.offset + r.numbytes;
        total += r.numbytes;
        if (total > data_size) return "more entries than data";
    }
    // An empty map passes only when there are no data bytes.
    if (total != data_size) return "fewer entries than data";
    return nullptr;
}

}  // namespace trov
