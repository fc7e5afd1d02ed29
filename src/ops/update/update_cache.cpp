#include "ops/update/update_cache.h"

#include <string>
#include <vector>

namespace trov {
namespace {

struct Entry {
    uint64_t hash;
    uint32_t name_at;  // offset into the name store
    uint32_t name_len;
    UpdateTime time;
};

struct Cache {
    std::string names;          // every name once, back to back
    std::vector<Entry> entries;
    std::vector<uint32_t> slots;  // entry index + 1, 0 = empty; a power of two
};

Cache g_cache;

// Directories are named with and without their slash, "./x" is the "x"
// that creation names without the prefix, and "d//x" (an argument "d//"
// walked) is "d/x".
std::string key_of(std::string_view name) {
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    while (name.size() > 2 && name.starts_with("./")) {
        name.remove_prefix(2);
        while (name.size() > 1 && name.front() == '/') name.remove_prefix(1);
    }
    std::string key;
    key.reserve(name.size());
    for (char c : name)
        if (c != '/' || key.empty() || key.back() != '/') key.push_back(c);
    return key;
}

// FNV-1a: names of one tree share long prefixes, which the shift-and-xor
// hash of the list tables folds into few values.
uint64_t hash_of(std::string_view name) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    return h;
}

std::string_view name_of(const Entry& e) { return std::string_view(g_cache.names).substr(e.name_at, e.name_len); }

// The slot holding the name, or the empty slot where it belongs.
uint32_t& slot_for(std::string_view name, uint64_t h) {
    std::vector<uint32_t>& slots = g_cache.slots;
    size_t mask = slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        uint32_t& slot = slots[i];
        if (slot == 0) return slot;
        const Entry& e = g_cache.entries[slot - 1];
        if (e.hash == h && name_of(e) == name) return slot;
    }
}

void grow() {
    std::vector<uint32_t> bigger(g_cache.slots.size() * 2, 0);
    g_cache.slots.swap(bigger);
    for (size_t i = 0; i < g_cache.entries.size(); i++) {
        const Entry& e = g_cache.entries[i];
        slot_for(name_of(e), e.hash) = static_cast<uint32_t>(i + 1);
    }
}

bool later(const UpdateTime& a, const UpdateTime& b) {
    if (a.sec != b.sec) return a.sec > b.sec;
    return a.exact && b.exact && a.nsec > b.nsec;
}

}  // namespace

void update_cache_init() {
    g_cache = Cache{};
    g_cache.slots.assign(128, 0);
}

void update_cache_add(std::string_view name, const UpdateTime& time) {
    if (g_cache.slots.empty()) update_cache_init();
    std::string key = key_of(name);
    name = key;
    uint64_t h = hash_of(name);
    uint32_t& slot = slot_for(name, h);
    if (slot != 0) {
        Entry& e = g_cache.entries[slot - 1];
        if (later(time, e.time)) e.time = time;
        return;
    }
    g_cache.entries.push_back({h, static_cast<uint32_t>(g_cache.names.size()), static_cast<uint32_t>(name.size()), time});
    g_cache.names.append(name);
    slot = static_cast<uint32_t>(g_cache.entries.size());
    // At most half full keeps the probe chains short.
    if (g_cache.entries.size() * 2 > g_cache.slots.size()) grow();
}

bool update_cache_find(std::string_view name, UpdateTime* time) {
    if (g_cache.slots.empty()) return false;
    std::string key = key_of(name);
    name = key;
    uint32_t slot = slot_for(name, hash_of(name));
    if (slot == 0) return false;
    *time = g_cache.entries[slot - 1].time;
    return true;
}

int64_t update_cache_bytes() {
    return static_cast<int64_t>(g_cache.names.capacity() + g_cache.entries.capacity() * sizeof(Entry) +
                                g_cache.slots.capacity() * sizeof(uint32_t));
}

UpdateTime member_time(const FileInfo& info) {
    return {info.f_mtime.sec, info.f_mtime.nsec, (info.f_xflags & XF_MTIME) != 0};
}

bool update_newer(const FileInfo& info) {
    UpdateTime known;
    std::string_view name = info.f_namelen ? std::string_view(info.f_name, info.f_namelen) : std::string_view(info.f_name);
    if (!update_cache_find(name, &known)) return true;
    // The disk always has nanoseconds; they count only against an archived
    // time that had them too.
    UpdateTime disk{info.f_mtime.sec, info.f_mtime.nsec, true};
    return later(disk, known);
}

}  // namespace trov
