// Scratch directories for fixtures whose tests include death tests. The
// child that a death test starts runs the fixture's set-up again but never
// its tear-down, so its directory is made inside the parent's (named by an
// environment variable the child inherits), which the parent removes.
#pragma once
#include <stdlib.h>

#include <string>

namespace scratch {

constexpr const char* SCRATCH_PARENT = "TROV_TEST_SCRATCH";

// A new directory "<parent or /tmp>/<prefix>-XXXXXX", or "" when it cannot
// be made; owner: whether this process made the first one (and removes it).
inline std::string make_scratch_dir(const char* prefix, bool& owner) {
    const char* parent = getenv(SCRATCH_PARENT);
    std::string tmpl = std::string(parent ? parent : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) return "";
    owner = parent == nullptr;
    if (owner) setenv(SCRATCH_PARENT, tmpl.c_str(), 1);
    return tmpl;
}

// Undoes what make_scratch_dir set for the children.
inline void scratch_dir_done(bool owner) {
    if (owner) unsetenv(SCRATCH_PARENT);
}

}  // namespace scratch
