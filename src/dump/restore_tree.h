// The restore database's tree: one node per name in the restored tree,
// each with its inode in the dumped file system (old) and in the restore
// root's (new), found by path, by old and by new inode. Removed nodes keep
// their place but are invisible; children are kept newest first.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace trov {

constexpr unsigned RN_DIR = 0x1;
constexpr unsigned RN_MOVED = 0x4;  // a directory moved by this run
constexpr unsigned RN_REMOVED = 0x80;

struct RestoreNode {
    RestoreNode* parent = nullptr;
    RestoreNode* first_child = nullptr;
    RestoreNode* next_sibling = nullptr;
    std::string name;
    uint64_t old_ino = 0;
    uint64_t new_ino = 0;
    unsigned flags = 0;
    bool removed() const { return flags & RN_REMOVED; }
    bool is_dir() const { return flags & RN_DIR; }
};

class RestoreTree {
public:
    RestoreNode* root() const { return root_; }
    bool empty() const { return root_ == nullptr; }
    // "" and "." are dir itself, ".." its parent.
    RestoreNode* child(RestoreNode* dir, std::string_view name) const;
    RestoreNode* find(std::string_view path) const;
    // Adds what is missing of path; caller names the operation in messages.
    RestoreNode* add(std::string_view path, uint64_t old_ino, uint64_t new_ino, unsigned flags, const char* caller);
    // A new child of dir, no questions asked (reading the database); with
    // no dir it becomes the root.
    RestoreNode* add_child(RestoreNode* dir, std::string_view name, uint64_t old_ino, uint64_t new_ino,
                           unsigned flags);
    RestoreNode* by_old(uint64_t ino, const RestoreNode* parent = nullptr) const;
    RestoreNode* by_new(uint64_t ino) const;
    void set_old_ino(RestoreNode* n, uint64_t ino);
    void set_new_ino(RestoreNode* n, uint64_t ino);
    // Path from the root ("" for the root); false when longer than limit.
    bool fullname(const RestoreNode* n, std::string& out, size_t limit = 4095) const;
    void remove(RestoreNode* n);
    void remove_subtree(RestoreNode* n);
    void move_children(RestoreNode* from, RestoreNode* to);
    // Every node that is not removed, depth first.
    void each(const std::function<void(const RestoreNode*)>& visit) const;
    // The node records, depth first; false on a write error.
    bool write(FILE* out) const;

private:
    RestoreNode* make(RestoreNode* dir, std::string_view name);
    void link_child(RestoreNode* dir, RestoreNode* n);
    void unindex_new(RestoreNode* n);

    std::deque<RestoreNode> nodes_;
    RestoreNode* root_ = nullptr;
    std::unordered_multimap<std::string_view, RestoreNode*> by_name_;
    std::unordered_multimap<uint64_t, RestoreNode*> by_old_;
    std::unordered_multimap<uint64_t, RestoreNode*> by_new_;
};

}  // namespace trov
