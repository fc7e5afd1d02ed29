// Link copies (-copyhardlinks, -copysymlinks, -copydlinks): a link member
// becomes an independent copy of its source. A source may come later in the
// archive, so copies wait for the end of the run and are retried in passes
// (at once with -lowmem). Sources are found beneath the extraction
// directory like member names: one outside it is refused and counted.
#pragma once
#include "formats/fileinfo.h"

namespace trov {

// Called instead of making the link; true when the copy is made or
// deferred.
bool make_copy(FileInfo& info, bool symlink);
// Makes the deferred copies; also before the extraction directory changes.
void make_copies();

}  // namespace trov
