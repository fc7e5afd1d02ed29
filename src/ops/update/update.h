// Appending (-r) and updating (-u): the scan of the existing archive up to
// its end-of-archive blocks, with -u the cache of member times, and the
// archive buffer set to write the new members over those end blocks.
#pragma once

namespace trov {

// Reads every member header and skips the data (seeking over it where the
// medium is a plain file); with -u every member goes into the update cache.
void skip_all();

// The whole step before creation: scan, back up, write position, and the
// format the new members are written in (H= when given, else the
// archive's own).
void update_scan();

}  // namespace trov
