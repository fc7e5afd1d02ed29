/*
 * Keeps the tree of restored names and three indexes over it, by name, old inode and new inode,
 * which must change together with the nodes. Nodes are made in make() and stay allocated for the
 * life of the tree; remove() takes them out of the indexes and flags them, and walks over child
 * lists skip them. Inode numbers are changed through set_old_ino and set_new_ino, because a number
 * written straight into a node would leave its index stale. Inode 0 means unknown and is not
 * indexed.
 */
#include "dump/restore_tree.h"

#include <vector>

#include "base/messages.h"

namespace trov {
namespace {

// Several nodes can share a key: hard links have the same inodes, and one name may occur in many
// directories. Only the pair of this very node is erased; if there is none, nothing happens.
template <class Map, class Key>
void erase_entry(Map& map, const Key& key, RestoreNode* n) {
    auto [first, last] = map.equal_range(key);
    for (auto it = first; it != last; ++it) {
        if (it->second == n) {
            map.erase(it);
            return;
        }
    }
}

// Cuts the first component off rest. "a/b/" gives "a", then "b" with rest empty, so a trailing
// slash adds no component; a doubled slash gives an empty one, which child() takes as the
// directory itself.
std::string_view next_component(std::string_view& rest) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    return part;
}

void not_a_directory(const RestoreNode* n, std::string_view path) {
    warn_code(-1, "%s(): Not a directory '%s' for '%.*s' flags %X i_dir %p.\n", "pfind_node", n->name.c_str(),
              static_cast<int>(path.size()), path.data(), n->flags, static_cast<const void*>(n->first_child));
}

}  // namespace

RestoreNode* RestoreTree::child(RestoreNode* dir, std::string_view name) const {
    if (name.empty() || name == ".") return dir;
    if (name == "..") return dir->parent;
    // The index covers the whole tree, so nodes with this name under other parents are passed
    // over.
    auto [first, last] = by_name_.equal_range(name);
    for (auto it = first; it != last; ++it)
        if (it->second->parent == dir && !it->second->removed()) return it->second;
    return nullptr;
}

// An empty path is the root, and an empty tree gives null. Going below something that is not a
// directory warns and gives null, while a missing name gives null silently.
RestoreNode* RestoreTree::find(std::string_view path) const {
    RestoreNode* n = root_;
    std::string_view rest = path;
    while (n && !rest.empty()) {
        if (!n->is_dir()) {
            not_a_directory(n, path);
            return nullptr;
        }
        n = child(n, next_component(rest));
    }
    return n;
}

RestoreNode* RestoreTree::make(RestoreNode* dir, std::string_view name) {
    // A deque does not move its elements when it grows at the end, so node pointers stay valid,
    // and so do the index keys, which are views into each node's own name. The name must therefore
    // be set before indexing and stay unchanged while indexed.
    RestoreNode& n = nodes_.emplace_back();
    n.name.assign(name);
    if (dir) {
        link_child(dir, &n);
    } else {
        // Being its own parent, the root answers ".." with itself, so no path climbs above it.
        n.parent = &n;
        root_ = &n;
    }
    by_name_.emplace(std::string_view(n.name), &n);
    return &n;
}

void RestoreTree::link_child(RestoreNode* dir, RestoreNode* n) {
    n->parent = dir;
    n->next_sibling = dir->first_child;
    dir->first_child = n;
}

RestoreNode* RestoreTree::add_child(RestoreNode* dir, std::string_view name, uint64_t old_ino, uint64_t new_ino,
                                    unsigned flags) {
    RestoreNode* n = make(dir, name);
    n->flags = flags;
    set_old_ino(n, old_ino);
    set_new_ino(n, new_ino);
    return n;
}

// Walks path and creates what is missing. A node already there gains only the numbers it lacks,
// and takes the given flags only along with a new inode; one with both numbers is returned
// unchanged.
RestoreNode* RestoreTree::add(std::string_view path, uint64_t old_ino, uint64_t new_ino, unsigned flags,
                              const char* caller) {
    if (!root_) {
        if (path != "." && path != "./") fatal_code(EXIT_USAGE, "Panic no root to add '%.*s'.\n",
                                                    static_cast<int>(path.size()), path.data());
        return add_child(nullptr, ".", old_ino, new_ino, flags);
    }
    RestoreNode* n = root_;
    std::string_view rest = path;
    while (!rest.empty()) {
        std::string_view part = next_component(rest);
        if (!n->is_dir()) {
            warn_code(-1, "padd_node(): caller '%s'.\n", caller);
            warn_code(-1, "padd_node(): Not a directory '%s' for '%.*s' flags %X i_dir %p.\n", n->name.c_str(),
                      static_cast<int>(path.size()), path.data(), n->flags, static_cast<void*>(n->first_child));
            return nullptr;
        }
        RestoreNode* next = child(n, part);
        if (!next) {
            next = make(n, part);
            // Missing components on the way are directories.
            next->flags = rest.empty() ? flags : RN_DIR;
        }
        n = next;
    }
    if (n->old_ino == 0 && old_ino != 0) set_old_ino(n, old_ino);
    if (n->new_ino == 0 && new_ino != 0) {
        if (n->flags != 0 && n->flags != flags) {
            warn_code(-1, "padd_node(): caller '%s'.\n", caller);
            warn_code(-1, "padd_node(): Panic: Flags 0x%X on temp node '%s' for '%.*s'.\n", n->flags,
                      n->name.c_str(), static_cast<int>(path.size()), path.data());
        }
        n->flags = flags;
        set_new_ino(n, new_ino);
    }
    return n;
}

RestoreNode* RestoreTree::by_old(uint64_t ino, const RestoreNode* parent) const {
    auto [first, last] = by_old_.equal_range(ino);
    for (auto it = first; it != last; ++it) {
        RestoreNode* n = it->second;
        // A node without a new inode is a name known from a listing with nothing on disk, so it
        // cannot be the source of a move or link.
        if (!n->removed() && n->new_ino != 0 && (!parent || n->parent == parent)) return n;
    }
    return nullptr;
}

RestoreNode* RestoreTree::by_new(uint64_t ino) const {
    auto [first, last] = by_new_.equal_range(ino);
    for (auto it = first; it != last; ++it)
        if (!it->second->removed()) return it->second;
    return nullptr;
}

void RestoreTree::set_old_ino(RestoreNode* n, uint64_t ino) {
    if (n->old_ino != 0) erase_entry(by_old_, n->old_ino, n);
    n->old_ino = ino;
    if (ino != 0) by_old_.emplace(ino, n);
}

void RestoreTree::unindex_new(RestoreNode* n) {
    if (n->new_ino != 0) erase_entry(by_new_, n->new_ino, n);
}

void RestoreTree::set_new_ino(RestoreNode* n, uint64_t ino) {
    unindex_new(n);
    n->new_ino = ino;
    if (ino != 0) by_new_.emplace(ino, n);
}

bool RestoreTree::fullname(const RestoreNode* n, std::string& out, size_t limit) const {
    if (!n) fatal_code(EXIT_USAGE, "Panic: fullname(NULL)\n");
    std::vector<const RestoreNode*> chain;
    // The walk goes up to the root, so names are gathered in reverse and joined backwards: "c",
    // "b", "a" become "a/b/c". When the limit is exceeded, out still holds the whole path for
    // messages.
    for (; n != root_; n = n->parent) {
        if (n->removed() || n->name.empty()) fatal_code(EXIT_USAGE, "Panic: fullname NULL i_name\n");
        chain.push_back(n);
    }
    out.clear();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!out.empty()) out += '/';
        out += (*it)->name;
    }
    return out.size() <= limit;
}

void RestoreTree::remove(RestoreNode* n) {
    // The name index must be cleared before the name, since its key views that string. The node
    // stays in its parent's list with next_sibling intact, so a loop standing on it can go on.
    erase_entry(by_name_, std::string_view(n->name), n);
    if (n->old_ino != 0) erase_entry(by_old_, n->old_ino, n);
    unindex_new(n);
    n->flags |= RN_REMOVED;
    n->name.clear();
}

void RestoreTree::remove_subtree(RestoreNode* n) {
    std::vector<RestoreNode*> todo{n};
    while (!todo.empty()) {
        RestoreNode* m = todo.back();
        todo.pop_back();
        for (RestoreNode* c = m->first_child; c; c = c->next_sibling)
            if (!c->removed()) todo.push_back(c);
        remove(m);
    }
}

void RestoreTree::move_children(RestoreNode* from, RestoreNode* to) {
    RestoreNode* c = from->first_child;
    from->first_child = nullptr;
    while (c) {
        // link_child overwrites next_sibling, so the next node is saved first. Linking at the
        // front reverses the order: c, b, a arrives as a, b, c. Removed children are dropped from
        // the lists here.
        RestoreNode* next = c->next_sibling;
        if (!c->removed()) link_child(to, c);
        c = next;
    }
}

void RestoreTree::each(const std::function<void(const RestoreNode*)>& visit) const {
    if (!root_) return;
    std::vector<const RestoreNode*> stack{root_};
    while (!stack.empty()) {
        const RestoreNode* n = stack.back();
        stack.pop_back();
        visit(n);
        for (const RestoreNode* c = n->first_child; c; c = c->next_sibling)
            if (!c->removed()) stack.push_back(c);
    }
}

bool RestoreTree::write(FILE* out) const {
    if (!root_) return true;
    // Explicit stack: a restored tree may be deeper than any call stack.
    std::vector<const RestoreNode*> stack{root_};
    while (!stack.empty()) {
        const RestoreNode* n = stack.back();
        stack.pop_back();
        // A null on the stack closes a child list. A root with a directory a holding x, then b, is
        // written as root, ">", a, ">", x, "<", b, "<"; a node without children gets no markers.
        if (!n) {
            std::fprintf(out, "<%c\n", 0);
            continue;
        }
        std::fprintf(out, "%c %lld\t%lld\t%s%c\n", n->is_dir() ? 'D' : ' ', static_cast<long long>(n->old_ino),
                     static_cast<long long>(n->new_ino), n->name.c_str(), 0);
        std::vector<const RestoreNode*> kids;
        for (const RestoreNode* c = n->first_child; c; c = c->next_sibling)
            if (!c->removed()) kids.push_back(c);
        if (kids.empty()) continue;
        std::fprintf(out, ">%c\n", 0);
        stack.push_back(nullptr);
        // Pushed in reverse, so the first child is popped and written first.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
    return !std::ferror(out);
}

}  // namespace trov
