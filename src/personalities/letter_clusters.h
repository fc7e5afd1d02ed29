// Letter clusters as tar, pax and cpio users type them: "-xvf a.tar"
// anywhere on the line means "-x -v -f a.tar".
#pragma once
#include <string>

namespace trov {

// Splits every cluster of one-letter entries of `format` into separate
// options; the first letter that takes a value takes the rest of the
// cluster or the next argument. An argument that names a long entry
// ("-bz", "-xd=3") is left alone. The vector is replaced (argv[0] kept).
void split_clusters(const std::string& format, int* pac, char*** pav);

}  // namespace trov
