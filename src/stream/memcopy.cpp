/*
 * Two data loop callbacks that keep their place in a MemCopy, advancing pointer and lowering left,
 * so a name or text may cross several pieces.
 */
#include "stream/memcopy.h"

#include <algorithm>
#include <cstring>

namespace trov {

int64_t copy_to_memory(void* state, char* data, int64_t count) {
    MemCopy& m = *static_cast<MemCopy*>(state);
    int64_t n = std::clamp<int64_t>(count, 0, std::max<int64_t>(m.left, 0));
    std::memcpy(m.pointer, data, static_cast<std::size_t>(n));
    m.pointer += n;
    m.left -= n;
    *m.pointer = '\0';
    return count;
}

int64_t copy_from_memory(void* state, char* data, int64_t count) {
    MemCopy& m = *static_cast<MemCopy*>(state);
    int64_t n = std::min(count, m.left);
    if (n <= 0) return 0;
    std::memcpy(data, m.pointer, static_cast<std::size_t>(n));
    m.pointer += n;
    m.left -= n;
    // The last two bytes become "/" and NUL. If a piece stops with left at 1, it ends in the slash
    // and the next one holds just the NUL.
    if (m.append_slash) {
        if (m.left == 1) {
            data[n - 1] = '/';
        } else if (m.left == 0) {
            if (n >= 2) data[n - 2] = '/';
            data[n - 1] = '\0';
        }
    }
    return n;
}

}  // namespace trov
