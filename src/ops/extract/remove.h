// Removal of an object that is in the way of a member being extracted:
// -force-remove removes without asking, -ask-remove and -w ask first, and
// non-empty directories go only with -remove-recursive or a second yes.
// Trees are removed by descriptor, never through a link and never above
// the directory that was asked for.
#pragma once
#include <string>

#include "base/settings.h"

namespace trov {

// Removes the object at path (beneath the extraction directory). first:
// called by -remove-first before the creation, rather than after it failed.
// True when the object is gone.
bool remove_file(const ExtractionSettings& opts, const char* path, bool first);

// remove_file after a creation failed with the name's error; nothing there
// means the error lies with the directory, and nothing is said about
// removing.
bool remove_in_way(const char* path);

// remove_file for a parent of a member's name that is not a directory: it
// is not the member's to replace, so it goes unasked only with
// -force-remove.
bool remove_parent(const ExtractionSettings& opts, const char* path);

// The answer to a yes/no prompt from the answer stream: yes when the
// line starts with 'y' or 'Y'; no at the end of the stream.
bool ask_yes(const char* format, const char* path);

// Removes the content of the directory name in parent_fd, then the
// directory; path names it in messages. force: remove without asking.
bool remove_tree(int parent_fd, const char* name, const std::string& path, bool force);

}  // namespace trov
