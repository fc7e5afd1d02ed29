// Find expressions after -find: parsed once at start-up, then evaluated for
// every object the tree walk meets (creating) or for every archive member
// (reading). Primaries may run programs (-exec, -ok, the batching
// -exec ... {} +), print (-print, -printnnl, -ls) and change the owner,
// group or permissions of what is archived or extracted.
#pragma once
#include <sys/stat.h>

#include <cstdint>

#include "find/walk.h"
#include "formats/fileinfo.h"

namespace trov {

struct FindNode;

// The first argument that starts the expression: one beginning with '-',
// '(', ')' or '!'; argc when there is none.
int find_first_primary(int argc, char* const* argv);

// The walk settings an expression leaves (-depth, -follow, -xdev, ...).
struct FindWalkSettings {
    int flags = WALK_PHYSICAL | WALK_CHDIR;
    int maxdepth = -1;
    int mindepth = -1;
};

// Parses the whole expression; every error is fatal with its own text.
// now is the reference time of the time primaries; walk_flags the flags
// the command line chose.
const FindNode* find_parse(int argc, char* const* argv, int64_t now, int walk_flags);
// The expression find_parse made (the run's one expression), or null.
const FindNode* find_expression();
const FindWalkSettings& find_walk_settings();
// "-exec+" names the batching form.
bool find_has_primary(const FindNode* tree, const char* name);

// For the walk: true when the expression is false for path whatever the
// object is, and evaluating it would do nothing.
bool find_rejects(const char* path, const WalkState& state);

// path: the full path; name: the last component (for the disk, relative to
// the current directory). st may be changed by -chown, -chgrp, -chmod.
bool find_eval(const char* path, const char* name, struct stat& st, WalkState& state, const FindNode* tree);
// The expression for an archive member (true without one). The name seen
// is the member name without leading '/' (unless -/), and a name with a
// ".." component (unless -..) is never handed to the expression: false.
// What -chmod, -chown and -chgrp changed is copied into the record.
bool find_member(FileInfo& info);
// Runs the pending -exec ... {} + batches; false if one of them, or one
// run earlier for want of room, failed.
bool find_flush_exec();

[[noreturn]] void find_usage(int code);

// Number-unit pairs (s m h d w y) added up into seconds; *has_units tells
// whether a unit was given. False (with a message for a bad character)
// when the text is no time.
bool parse_timespec(const char* text, int64_t* seconds, bool* has_units);

// The -ls line on standard output; for an archive member state.lname holds
// the link target.
void find_list_entry(const struct stat& st, const char* path, const char* name, const WalkState& state);

// Test seam: forgets the parsed expression and the batches.
void find_reset();

}  // namespace trov
