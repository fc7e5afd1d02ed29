// Features whose code is not part of this build. They are refused from one
// table, before the archive is touched, rather than failing half way or
// being ignored in silence. A row goes when its module lands.
#pragma once

#include "base/settings.h"

namespace trov {

// Everything else the command line asks for. The rows are checked at two
// points: as soon as the options are checked (before the argument count),
// or once the whole command line is read.
enum class FeatureCheck { options_checked, command_line_read };
void refuse_unbuilt_features(const Settings& s, FeatureCheck when);
// What only archive data can reveal (a sparse member, a cpio archive, a
// member that needs an extended header) is refused where it is met, through
// fatal_unbuilt and unbuilt_text of base/messages.h.

}  // namespace trov
