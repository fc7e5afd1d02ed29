// Removal of an object that is in the way of a member being extracted.
// Only what -force-remove allows is removed; the asking forms and the
// removal of non-empty directories are not part of this routine.
#pragma once
#include "base/settings.h"

namespace trov {

// Removes the object at path (beneath the extraction directory). first:
// called by -remove-first before the creation, rather than after it failed.
// True when the object is gone.
bool remove_file(const ExtractionSettings& opts, const char* path, bool first);

}  // namespace trov
