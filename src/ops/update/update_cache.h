// The update cache: the newest modification time of every member name of
// the archive, so that -u archives only files newer than their last copy.
// Memory grows with the members: one entry and the name bytes each, and a
// table of at most four slots per entry.
#pragma once
#include <cstdint>
#include <string_view>

#include "formats/fileinfo.h"

namespace trov {

struct UpdateTime {
    int64_t sec = 0;
    int32_t nsec = 0;
    // The archive carried the nanoseconds (an extended header time): only
    // then do they take part in the comparison.
    bool exact = false;
};

// Forgets every entry and starts an empty table.
void update_cache_init();
// Records the member's time unless an equal or newer one is known.
void update_cache_add(std::string_view name, const UpdateTime& time);
// The time known for the name; false when the name is not in the archive.
bool update_cache_find(std::string_view name, UpdateTime* time);
// Bytes held by the cache (entries, names and table).
int64_t update_cache_bytes();

// True when the file on disk must be archived by -u: its name is not in
// the archive, or it is newer than the newest copy there.
bool update_newer(const FileInfo& info);

// The time of a member as read from its header.
UpdateTime member_time(const FileInfo& info);

}  // namespace trov
