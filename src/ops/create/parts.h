// What the creation files share among themselves.
#pragma once
#include "formats/fileinfo.h"

namespace trov {

// Owner, group and mode of the current pkglist= line; -1 when not given.
struct PkgOverrides {
    int mode = -1;
    long long uid = -1;
    long long gid = -1;
};
PkgOverrides& pkglist_overrides();

// A leading "." with the run of '/' after it removed ("./a", ".//a": "a");
// "./" alone is ".". A name like ".profile" stays as it is.
const char* strip_dot_slash(const char* name);

// With -nodump: the object carries the no-dump flag (F_NODUMP).
bool has_nodump_flag(FileInfo& info);
// -w: true when the user declined the member ("Skipping ..." printed).
bool declined(FileInfo& info);

// Once per run, before the first object: the run state and the checks of
// options whose code is not part of this build.
void begin_create();

}  // namespace trov
