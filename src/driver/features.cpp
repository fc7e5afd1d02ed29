#include "driver/features.h"

#include "base/messages.h"
#include "driver/check_settings.h"
#include "fs/acls.h"
#include "ops/create/create.h"
#include "personalities/personality.h"

namespace trov {
namespace {

// The run sequence reaches the extraction for -x (and -n, -copy), the
// creation for -c and the create side of -copy.
bool extracts(const Settings& s) { return s.operation.extract && !s.operation.list && !s.operation.diff; }
bool creates(const Settings& s) { return s.operation.create || s.operation.copy; }
// The copy-mode reader forgets selection, substitution and -find.
bool extracts_selecting(const Settings& s) { return extracts(s) && !s.operation.copy; }
// There is no filter to open when nothing is opened.
bool opens_compressed(const Settings& s) {
    bool compressed = s.archive.gzip || s.archive.bzip2 || s.archive.compress || s.archive.compress_program;
    return compressed && !s.operation.copy && !(s.archive.nullout && !s.operation.update && !s.operation.replace);
}
bool links_copied(const Settings& s) {
    return s.extraction.copyhardlinks || s.extraction.copysymlinks || s.extraction.copydlinks;
}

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
    {"Find expressions are not available in this build.\n",
     [](const Settings& s) { return s.selection.find_given && find_has_expression(s); }, nullptr,
     FeatureCheck::options_checked},
    {"Updating archives is not available in this build.\n", [](const Settings& s) { return s.operation.update != 0; }},
    {"Appending to archives is not available in this build.\n",
     [](const Settings& s) { return s.operation.replace && !s.operation.update; }},
    {"Diff is not available in this build.\n", [](const Settings& s) { return s.operation.diff != 0; }},
    {"Compression filters are not available.\n", opens_compressed},
    {"Incremental restore is not available in this build.\n",
     [](const Settings& s) { return s.extraction.restore && extracts(s); }},
    {"Find expressions are not available in this build.\n",
     [](const Settings& s) { return s.selection.find_given && creates(s); }},
    {"Find expressions is not available in this build.\n",
     [](const Settings& s) { return s.selection.find_given && extracts_selecting(s); }},
    {"Level dumps is not available in this build.\n",
     [](const Settings& s) { return creates(s) && s.dumps.level >= 0 && !s.selection.list_file; }},
    {"Selection patterns are not available in this build.\n",
     [](const Settings& s) { return creates(s) && !s.selection.patterns.empty(); },
     [] { return create_hooks().selected != nullptr; }},
    {"Name substitution is not available in this build.\n",
     [](const Settings& s) { return creates(s) && !s.selection.substitutions.empty(); },
     [] { return create_hooks().substitute != nullptr; }},
    {"Name substitution is not available in this build.\n",
     [](const Settings& s) { return extracts_selecting(s) && !s.selection.substitutions.empty(); }},
    {"Interactive confirmation is not available in this build.\n",
     [](const Settings& s) { return s.operation.create && s.selection.interactive; },
     [] { return create_hooks().confirm != nullptr; }},
    {"Copying links is not available in this build.\n",
     [](const Settings& s) { return extracts(s) && links_copied(s); }},
    {"Interactive extraction is not available in this build.\n",
     [](const Settings& s) { return extracts(s) && s.selection.interactive && !s.operation.trace; }},
    {"Access control lists are not available in this build.\n", [](const Settings& s) { return s.metadata.acl != 0; },
     acls_supported},
};

}  // namespace

void refuse_unbuilt_command_line(const Settings& s) {
    if (s.personality != Personality::own)
        fatal_code(EXIT_USAGE, "The %s command line is not available in this build; use the name 'trov'.\n",
                   personality_title(s.personality));
}

void refuse_unbuilt_features(const Settings& s, FeatureCheck when) {
    for (const UnbuiltFeature& f : UNBUILT) {
        if (f.when == when && f.requested(s) && !(f.wired && f.wired())) fatal_code(EXIT_USAGE, "%s", f.refusal);
    }
}

}  // namespace trov
