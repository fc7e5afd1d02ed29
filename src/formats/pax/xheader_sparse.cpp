// The GNU.sparse.* records other archivers write for sparse members of pax
// archives: the map in the header (pairs of records, or one "map" list) or,
// in the later form, at the start of the member's data.
#include <cstring>
#include <limits>
#include <string_view>

#include "formats/pax/xheader_internal.h"
#include "formats/pax/xheader_values.h"
#include "formats/sparse_map.h"

namespace trov {
namespace {

// Values up to this limit convert to int64_t unchanged, which the cast in number() relies on.
constexpr uint64_t MAX_OFF = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

bool number(const char* kw, const char* v, std::size_t n, int64_t* out) {
    uint64_t value = 0;
    if (!xhdr_unsigned(kw, v, n, MAX_OFF, &value)) return false;
    *out = static_cast<int64_t>(value);
    return true;
}

// Only an unset kind changes, so a map already known to lie in the member's data keeps that kind.
void add_region(PaxSparseState& st, int64_t offset, int64_t numbytes) {
    st.kind = st.kind == PaxSparse::none ? PaxSparse::map_in_header : st.kind;
    // A closing entry of no bytes at the real size only says how long the file is.
    if (numbytes == 0) return;
    if (!st.map.add(offset, numbytes)) st.bad = true;
}

// "offset,numbytes,offset,numbytes,...".
void take_map(PaxSparseState& st, const char* v, std::size_t n) {
    // A "map" list replaces regions collected so far instead of adding to them.
    st.map.clear();
    st.kind = PaxSparse::map_in_header;
    std::string_view text(v, n);
    int64_t pair[2] = {0, 0};
    int have = 0;
    while (!text.empty()) {
        std::size_t end = text.find(',');
        std::string_view item = text.substr(0, end);
        uint64_t value = 0;
        // Nineteen digits at most, so value cannot wrap in uint64_t. An empty item, as in
        // "0,,512", spoils the map.
        if (item.empty() || item.size() > 19) {
            st.bad = true;
            return;
        }
        for (char c : item) {
            if (c < '0' || c > '9') {
                st.bad = true;
                return;
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        pair[have++] = static_cast<int64_t>(value);
        if (have == 2) {
            add_region(st, pair[0], pair[1]);
            have = 0;
        }
        // "0,512,1024,512" yields the regions 0+512 and 1024+512. One trailing comma leaves an
        // empty rest and simply ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    // An offset left without its byte count makes the map bad, though the pairs before it have
    // been added.
    if (have != 0) st.bad = true;
}

}  // namespace

// Collects one record into the shared sparse state. The keyword must start with "GNU.sparse.",
// since its first 11 characters are skipped unchecked. Sub-keywords not listed here are ignored.
void h_gnu_sparse(FileInfo&, const char* kw, std::size_t klen, const char* v, std::size_t n) {
    if (xhdr_parse_state().global) return;
    PaxSparseState& st = pax_sparse_state();
    std::string_view what(kw + 11, klen - 11);  // after "GNU.sparse."
    int64_t value = 0;
    if (what == "size" || what == "realsize") {
        if (!number(kw, v, n, &value)) return;
        st.real_size = value;
        st.have_size = true;
    } else if (what == "offset") {
        if (!number(kw, v, n, &value)) return;
        st.pending_offset = value;
        st.have_offset = true;
    } else if (what == "numbytes") {
        if (!number(kw, v, n, &value)) return;
        // Each numbytes uses up the offset before it; a second one without a new offset marks the
        // map bad.
        if (!st.have_offset) st.bad = true;
        else add_region(st, st.pending_offset, value);
        st.have_offset = false;
    } else if (what == "map") {
        take_map(st, v, n);
    } else if (what == "name") {
        if (n > MAX_NAME_LEN) return;
        std::size_t len = 0;
        // The result is not needed: text with unconvertible characters is stored anyway, and an
        // empty name counts as no name.
        xhdr_local_text(kw, v, n, xhdr_parse_state().binary, st.name, &len);
        st.namelen = static_cast<uint32_t>(len);
        st.have_name = len > 0;
    } else if (what == "major" || what == "minor") {
        // Version numbers are capped at 1000 so that they fit an int.
        if (!number(kw, v, n, &value)) return;
        (what == "major" ? st.major : st.minor) = static_cast<int>(value > 1000 ? 1000 : value);
        // Checked after either record, so major and minor may arrive in any order.
        if (st.major == 1 && st.minor == 0) st.kind = PaxSparse::map_in_data;
    }
}

}  // namespace trov
