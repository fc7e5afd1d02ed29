// The ids given to extended-header owners that do not fit the local range.
#pragma once
#include <cstddef>
#include <cstdint>

namespace trov {

uint32_t xhdr_nobody_uid();
uint32_t xhdr_nobody_gid();

}  // namespace trov

namespace trov {

// The names of ids, at most size - 1 bytes; false when there is none.
bool xhdr_user_name(uint32_t uid, char* out, std::size_t size);
bool xhdr_group_name(uint32_t gid, char* out, std::size_t size);

}  // namespace trov
