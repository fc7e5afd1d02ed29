// The map of a sparse member being read: from its header and the extension
// records after it, from its extended header, or from the start of its
// data. The records read are consumed from the archive (and from f_rsize
// where the size counts them), so that f_rsize is then the mapped data.
#pragma once
#include "formats/fileinfo.h"
#include "formats/sparse_map.h"

namespace trov {

// False when there is no usable map: the reason was reported and the
// member's data is left for the caller to skip.
bool get_sparse_map(FileInfo& info, SparseMap& map);

// "Skipping '%s' sorry ...", the damage warning and the skip of the data.
void skip_damaged_sparse(FileInfo& info);

}  // namespace trov
