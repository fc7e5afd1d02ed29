// Name rewriting: the s= substitutions applied to every name on its way
// into or out of an archive, and the questions of -w that let the user skip
// a file or give it a new name. Rewritten and typed names live in one
// buffer of this module until the next name is rewritten.
#pragma once
#include <cstdio>

#include "formats/fileinfo.h"

namespace trov {

constexpr int MAX_SUBSTITUTIONS = 100;

// Parses, checks and compiles one "/old/new/opts" argument. A bad option,
// one entry too many or a pattern that does not compile ends the run.
void add_substitution(const char* text);
// Forgets every entry (tests).
void clear_substitutions();

// Tries the entries in order; the first that substitutes decides. Points
// f_name at the rewritten name (possibly empty) and returns true; false
// leaves the name alone.
bool apply_substitutions(FileInfo& info);
// The same for a hard link's target, which names another member: rewrites
// f_lname in place (its buffer holds any rewritten name); an empty result
// leaves it alone.
bool apply_link_substitutions(FileInfo& info);
// The name as it was before the last substitution or renaming.
const char* name_before_rewrite();
// Readers keep the member's name in its own buffer (the next header is
// read into it): copies a rewritten f_name back there.
void keep_name_in(FileInfo& info, char* storage);

enum class RenameAnswer { skip, take, renamed };
// Shows the entry with show, then asks whether to take the file and, on
// request, for a new name, which f_name then points at. When extracting,
// the caller applies its existing-file rule to a new name.
using ShowEntry = void (*)(FileInfo& info, FILE* out);
RenameAnswer ask_rename(FileInfo& info, ShowEntry show);

// The stream questions are answered on (-w, -ask-remove, volume changes):
// the controlling terminal, so that standard input and standard error stay
// free for data and messages; standard error, which then reads as the
// end, when there is none.
FILE* open_answer_stream();

}  // namespace trov
