#include "driver/features.h"

#include <string>

#include "base/messages.h"
#include "driver/check_settings.h"
#include "fs/acls.h"

namespace trov {
namespace {

struct UnbuiltFeature {
    const char* refusal;
    bool (*requested)(const Settings& s);
    // The hook whose module brings it, when it has one: wired means built.
    bool (*wired)() = nullptr;
    FeatureCheck when = FeatureCheck::command_line_read;
};

// In the order in which the run used to meet them; the texts are kept as
// they were (one extraction refusal says "is" where creation says "are").
const UnbuiltFeature UNBUILT[] = {
    // Diff compares the names as they are in the archive.
    {"Name substitution with -diff is not available in this build.\n",
     [](const Settings& s) { return s.operation.diff && !s.selection.substitutions.empty(); }},
    {"Access control lists are not available in this build.\n", [](const Settings& s) { return s.metadata.acl != 0; },
     acls_supported},
};

}  // namespace

void refuse_unbuilt_features(const Settings& s, FeatureCheck when) {
    for (const UnbuiltFeature& f : UNBUILT) {
        if (f.when != when || !f.requested(s) || (f.wired && f.wired())) continue;
        fatal_code(EXIT_USAGE, "%s", f.refusal);
    }
}

}  // namespace trov
