// The map of a sparse member: where its data regions lie in the file, in
// increasing offset order. Also the 24-byte entry layout that headers and
// extension records share, and the checks a map read from an archive must
// pass before any byte is placed by it.
#pragma once
#include <cstdint>

#include "formats/fileinfo.h"
#include "formats/tar/tcb.h"

namespace trov {

struct SparseRegion {
    int64_t offset;
    int64_t numbytes;
};

// Grows as the format's readers and the hole scanner need it. A failed
// allocation is reported and leaves the map marked failed.
struct SparseMap {
    SparseRegion* entries = nullptr;
    int count = 0;
    int capacity = 0;
    bool failed = false;

    SparseMap() = default;
    SparseMap(const SparseMap&) = delete;
    SparseMap& operator=(const SparseMap&) = delete;
    ~SparseMap();

    void clear();
    // Room for `more` further entries; false after a reported failure.
    bool reserve(int more);
    bool add(int64_t offset, int64_t numbytes);
    int64_t data_bytes() const;
};

constexpr int SPARSE_ENTRY_SIZE = 24;
constexpr int SPARSE_EXT_FLAG = 504;

// Writes n entries at area (24 bytes each).
void put_sparse_entries(char* area, const SparseRegion* regions, int n);
// Reads up to max entries from area into the map, stopping at a byte count
// of 0. The count read, -1 when the map could not grow, SPARSE_BAD_ENTRY
// when a field holds no number.
constexpr int SPARSE_BAD_ENTRY = -2;
int get_sparse_entries(const char* area, int max, SparseMap& map);
// An extension record starting so has no entries: never written.
bool empty_sparse_entry(const char* area);

// Where a sparse header keeps its entries and its continuation flag.
struct SparseHeaderArea {
    int entries_at;  // byte offset in the header
    int entries;     // how many the header holds
    int flag_at;
    bool old_layout;
};
// For the format in force and this header.
SparseHeaderArea sparse_header_area(const TCB& tcb);

// Why the map cannot describe a member of real_size bytes whose data holds
// data_size bytes; nullptr when it can: entries in increasing order, not
// overlapping, inside the file, and exactly as many bytes as the data.
const char* sparse_map_problem(const SparseMap& map, int64_t real_size, int64_t data_size);

// Sparse members of pax archives (the GNU.sparse.* records): what the
// extended header of the member being read said.
enum class PaxSparse { none, map_in_header, map_in_data };
struct PaxSparseState {
    PaxSparse kind = PaxSparse::none;
    SparseMap map;        // map_in_header
    bool have_offset = false;
    int64_t pending_offset = 0;
    bool have_size = false;
    int64_t real_size = 0;
    bool have_name = false;
    char name[MAX_NAME_LEN + 1];
    uint32_t namelen = 0;
    int major = -1, minor = -1;
    bool bad = false;  // a record the map cannot be built from
};
PaxSparseState& pax_sparse_state();
// Forgets the last member's records.
void reset_pax_sparse();
// After the header's own fields: a member the records describe becomes a
// sparse member with its real name and size.
void apply_pax_sparse(FileInfo& info);

}  // namespace trov
