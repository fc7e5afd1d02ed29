// What the GNU.sparse.* records of the member being read make of it.
#include <cstring>

#include "formats/filetypes.h"
#include "formats/sparse_map.h"

namespace trov {

PaxSparseState& pax_sparse_state() {
    static PaxSparseState state;
    return state;
}

void reset_pax_sparse() {
    PaxSparseState& st = pax_sparse_state();
    if (st.kind == PaxSparse::none && !st.have_size && !st.have_name && st.major < 0) return;
    st.map.clear();
    st.kind = PaxSparse::none;
    st.have_offset = st.have_size = st.have_name = st.bad = false;
    st.pending_offset = st.real_size = 0;
    st.namelen = 0;
    st.major = st.minor = -1;
}

void apply_pax_sparse(FileInfo& info) {
    PaxSparseState& st = pax_sparse_state();
    // Only the later form says so by its version; the earlier ones by a map.
    if (st.major >= 0 && st.kind != PaxSparse::map_in_data) st.bad = st.major != 0;
    if (st.kind == PaxSparse::none && !st.bad) return;
    if (info.f_filetype != F_FILE || info.f_xftype == XT_LINK) return;
    info.f_xftype = info.f_rxftype = XT_SPARSE;
    if (st.have_size) {
        info.f_size = st.real_size;
        info.f_xflags |= XF_REALSIZE;
    }
    if (st.have_name && info.f_name) {
        std::memcpy(info.f_name, st.name, st.namelen);
        info.f_name[st.namelen] = '\0';
        info.f_namelen = st.namelen;
        info.f_xflags |= XF_PATH;
    }
}

}  // namespace trov
