// The restore database's part in each member's extraction: recording
// names and inodes, and replaying a later dump's directory listings
// (renames, moves, links and removals) on the restored tree. Every path is
// resolved beneath the restore root; listing entries are single names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/errctl.h"
#include "base/messages.h"
#include "base/settings.h"
#include "dump/restore_db.h"
#include "dump/restore_state.h"
#include "formats/filetypes.h"
#include "fs/beneath.h"
#include "ops/extract/remove.h"

namespace trov {
namespace {

struct Entry {
    std::string name;
    uint64_t ino;           // in the dumped file system
    uint64_t disk_ino = 0;  // in this one, for what is on disk
};

// Drops every trailing slash, as in "d//" to "d", but leaves a lone "/" as it is. Paths built from
// the result then have no doubled slash.
std::string without_slash(const char* name) {
    std::string p(name);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// An empty dir or "." means the restore root, whose entries stand as bare names. That is the form
// RestoreTree::fullname gives, and move2dir compares the two as strings.
std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir == ".") return name;
    return dir + "/" + name;
}

// The content list of a directory member: marker byte, name, NUL; a zero
// marker ends it. A name that is not a single component is hostile. The
// database's own names in the root are left out: linked, moved or given a
// dumped inode, they would take the holding directory or the panic dump
// file from the restore.
std::vector<Entry> archive_list(const FileInfo& info, bool report) {
    std::string dir = without_slash(info.f_name);
    std::vector<Entry> list;
    // With the bytes "Yfoo\0Nbar\0\0" the loop yields "foo" with f_dirinos[0] and "bar" with
    // f_dirinos[1]. The marker's value matters only when it is zero, and a last name without its
    // NUL is dropped.
    const char* p = info.f_dir;
    const char* end = p + info.f_dirlen;
    for (int i = 0; p < end && *p != '\0'; ++i) {
        const char* name = p + 1;
        const char* nul = static_cast<const char*>(std::memchr(name, '\0', end - name));
        if (!nul) break;
        std::string_view n(name, nul - name);
        if (n.empty() || n == "." || n == ".." || n.find('/') != std::string_view::npos)
            fatal_code(EXIT_USAGE, "Bad name '%.*s' in the name list of '%s'.\n", static_cast<int>(n.size()),
                       n.data(), info.f_name);
        p = nul + 1;
        std::string path = join(dir, std::string(n));
        if (restore_reserved_name(path.c_str())) {
            // sym_addrec and sym_dirprepare both read a member's list; only the first asks for the
            // report.
            if (report)
                report_problem(ErrorCondition::SECURITY, info.f_name, -1,
                               "'%s' is a name of the restore database, skipping ...\n", path.c_str());
            continue;
        }
        // The inode numbers run parallel to the whole list, so i also counts the names skipped
        // above: if the second of three is reserved, the third still takes f_dirinos[2]. Without a
        // number the entry gets 0, which no index holds.
        list.push_back({std::string(n), i < info.f_dirents && info.f_dirinos ? info.f_dirinos[i] : 0});
    }
    return list;
}

bool beneath(const std::string& path, BeneathPath& where) { return resolve_beneath(path.c_str(), where) == 0; }

// Both ends are resolved first, so if either cannot be, nothing is renamed and the result is -1.
int rename_beneath(const std::string& from, const std::string& to) {
    BeneathPath a, b;
    if (!beneath(from, a) || !beneath(to, b)) return -1;
    forget_resolved_dirs();
    return renameat(a.dirfd, a.name, b.dirfd, b.name);
}

int link_beneath(const std::string& from, const std::string& to) {
    BeneathPath a, b;
    if (!beneath(from, a) || !beneath(to, b)) return -1;
    return linkat(a.dirfd, a.name, b.dirfd, b.name, 0);
}

// Removes whatever is at path, a whole tree included.
bool remove_object(const std::string& path) {
    BeneathPath w;
    if (!beneath(path, w)) return false;
    // Something already gone counts as success. Unlinking a directory gives EISDIR or EPERM
    // depending on the system, so only those two go on to the directory removals: first as an
    // empty one, then as a tree.
    if (unlink_beneath(w, 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    if (unlink_beneath(w, AT_REMOVEDIR) == 0) return true;
    return remove_tree(w.dirfd, w.name, path, true);
}

std::vector<Entry> disk_list(const std::string& dir) {
    std::vector<Entry> list;
    int fd = open_beneath(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Once fdopendir succeeds the stream owns fd and closedir closes it; only on failure must fd
    // be closed here. A directory that cannot be opened yields the same empty list as an empty
    // one.
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0) close(fd);
        return list;
    }
    while (struct dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            list.push_back({e->d_name, 0, e->d_ino});
    closedir(d);
    return list;
}

// Gives path the inode numbers of an existing node. Both stay true because a rename or a hard link
// keeps the object's inode on disk.
RestoreNode* add_for(const std::string& path, const RestoreNode* from, unsigned flags, const char* caller) {
    return add_or_panic(path.c_str(), from->old_ino, from->new_ino, flags, caller);
}

// Parks an object that its directory no longer lists in the holding directory, named after its
// inode here: inode 501 becomes "#501". Its old inode stays in the tree, and by that number
// move2dir finds it when some listing names it again.
void move2tmp(const std::string& dir, const std::string& name, uint64_t new_ino) {
    RestoreState& st = restore_state();
    RestoreTree& tree = st.tree;
    std::string path = join(dir, name);
    std::string park = std::string(RESTORE_TMPDIR) + "/#" + std::to_string(static_cast<long long>(new_ino));
    RestoreNode* n = tree.find(path);
    if (!n) {
        write_symdump();
        fatal_code(EXIT_USAGE, "Panic: amnesia in inode data base for '%s'.\n", path.c_str());
    }
    // Another name of a file parked already: this one is only a link.
    if (tree.child(st.tmpdir, park.substr(std::strlen(RESTORE_TMPDIR) + 1))) {
        BeneathPath w;
        if (!beneath(path, w) || unlink_beneath(w, 0) != 0) fatal_sys("Cannot unlink '%s'.\n", path.c_str());
        tree.remove_subtree(n);
        return;
    }
    if (rename_beneath(path, park) != 0) fatal_sys("Cannot rename '%s' to '%s'.\n", path.c_str(), park.c_str());
    RestoreNode* parked = add_for(park, n, n->flags, "move2tmp");
    // The children must change parent before n is removed. remove() marks only n itself, and
    // fullname() panics on a path that passes through a removed node.
    tree.move_children(n, parked);
    tree.remove(n);
}

// Brings the object with this old inode to dir/name, in order of preference: rename it out of the
// holding directory, rename a directory from where it still stands, or hard link a file. Finding
// nothing is normal, since by_old skips names that have no object on disk yet, and number 0 is
// never indexed.
void move2dir(const std::string& dir, const std::string& name, uint64_t old_ino) {
    RestoreState& st = restore_state();
    RestoreTree& tree = st.tree;
    std::string path = join(dir, name);
    if (RestoreNode* parked = tree.by_old(old_ino, st.tmpdir)) {
        std::string from = std::string(RESTORE_TMPDIR) + "/" + parked->name;
        if (rename_beneath(from, path) != 0) {
            report_problem(ErrorCondition::OPEN, path.c_str(), errno, "Cannot rename '%s' to '%s'.\n", from.c_str(),
                           path.c_str());
            return;
        }
        RestoreNode* n = add_for(path, parked, parked->flags, "move2dir");
        tree.move_children(parked, n);
        tree.remove(parked);
        return;
    }
    RestoreNode* found = tree.by_old(old_ino);
    if (!found) return;  // the member itself comes later
    std::string from;
    if (!tree.fullname(found, from)) {
        report_problem(ErrorCondition::NAMETOOLONG, path.c_str(), -1, "Path name '%s' too long, cannot rename\n",
                       from.c_str());
        return;
    }
    // In place already, under a number its directory does not show (the
    // root of a file system mounted there).
    if (from == path) return;
    // A directory cannot be hard linked, so it is moved at once, even if the listing of its former
    // parent has not been read yet. RN_MOVED goes to the new node, so a second entry with the same
    // number does not move it again.
    if (found->is_dir() && !(found->flags & RN_MOVED)) {
        if (rename_beneath(from, path) != 0) {
            report_problem(ErrorCondition::OPEN, path.c_str(), errno, "Cannot rename(%s, %s)\n", from.c_str(),
                           path.c_str());
            return;
        }
        RestoreNode* n = add_for(path, found, found->flags | RN_MOVED, "move2dir 2");
        tree.move_children(found, n);
        tree.remove(found);
        return;
    }
    // The file keeps its old name too. If d2's listing comes before d1's, a file moved from d1 to
    // d2 is linked here, and its name in d1 is parked when d1's listing turns out to lack it.
    if (link_beneath(from, path) != 0) {
        // A directory moved already takes no second name: its number has
        // been given to a new object, whose member comes later.
        if (found->is_dir())
            warn_sys("Cannot link(%s, %s)\n", from.c_str(), path.c_str());
        else
            report_problem(ErrorCondition::OPEN, path.c_str(), errno, "Cannot link(%s, %s)\n", from.c_str(),
                           path.c_str());
        return;
    }
    if (!tree.add(path, found->old_ino, found->new_ino, found->flags, "move2dir 3"))
        warn_code(-1, "padd_node(%s, %lld, %lld, %X) = NULL\n", path.c_str(), static_cast<long long>(found->old_ino),
                  static_cast<long long>(found->new_ino), found->flags);
}

// Number and name must both agree. The same name with another number is a different object, and
// the same number under another name is a rename or a further link.
bool listed(const std::vector<Entry>& list, const Entry& e) {
    for (const Entry& x : list)
        if (x.ino == e.ino && x.name == e.name) return true;
    return false;
}

// The old inode of each file on disk, from the database.
std::vector<Entry> disk_old_inodes(const std::string& dir) {
    RestoreState& st = restore_state();
    std::vector<Entry> disk = disk_list(dir);
    for (Entry& e : disk) {
        RestoreNode* n = st.tree.by_new(e.disk_ino);
        uint64_t ino = e.disk_ino;
        e.ino = n ? n->old_ino : 0;
        // The holding directory and the database have nodes but no old inode, and the lock file
        // has no node, so none of them is warned about. Whatever ends with number 0 here is left
        // in place by sym_dirprepare.
        if (n && n->old_ino == 0 && n != st.tmpdir && n != st.symtable)
            warn_code(-1, "Panic: No old inode for inode %lld (%s).\n", static_cast<long long>(ino), e.name.c_str());
        if (!n && ino != st.lock_ino)
            warn_code(-1, "Panic: No symbol entry for inode %lld (%s).\n", static_cast<long long>(ino),
                      e.name.c_str());
    }
    return disk;
}

int type_of(mode_t mode) {
    if (S_ISREG(mode)) return F_FILE;
    if (S_ISDIR(mode)) return F_DIR;
    if (S_ISLNK(mode)) return F_SLINK;
    return F_SPECIAL;
}

}  // namespace

// A new name gets the dumped inode but new inode 0, meaning nothing is on disk for it yet. An
// existing node that is not a directory is returned unchanged even for a directory member;
// sym_dirprepare replaces it once the directory has been made.
RestoreNode* sym_addrec(const FileInfo& info) {
    RestoreTree& tree = restore_state().tree;
    RestoreNode* n = tree.find(info.f_name);
    bool fresh = !n;
    if (fresh) n = add_or_panic(info.f_name, info.f_ino, 0, 0, "sym_addrec");
    if (info.f_filetype != F_DIR || !(fresh || n->is_dir())) return n;
    n->flags |= RN_DIR;
    if (!info.f_dir) return n;
    for (const Entry& e : archive_list(info, true)) {
        RestoreNode* c = tree.child(n, e.name);
        if (!c) c = tree.add_child(n, e.name, 0, 0, 0);
        // A number already known is kept even if the listing gives another. sym_dirprepare needs
        // the earlier number to see that the object on disk is not the listed one; overwritten,
        // the stale object would pass as current.
        if (c->old_ino == 0) tree.set_old_ino(c, e.ino);
    }
    return n;
}

RestoreNode* sym_dirprepare(const FileInfo& info, RestoreNode* node) {
    RestoreState& st = restore_state();
    if (!info.f_dir) {
        // A directory without a name list ends the run only on the device of the first member. On
        // other devices it is accepted and nothing is replayed in it.
        if (info.f_dev == st.first_dev)
            fatal_code(EXIT_USAGE, "Archive contains directory '%s' without name list\n", info.f_name);
        return node;
    }
    std::string dir = without_slash(info.f_name);
    struct stat ds;
    if (lstat_beneath(dir.c_str(), ds) != 0 || !S_ISDIR(ds.st_mode)) {
        if (lstat_beneath(dir.c_str(), ds) == 0 && !remove_object(dir)) fatal_sys("Cannot unlink '%s'.\n", dir.c_str());
        // The directory has to exist now, because the moves below rename and link into it. If it
        // cannot be made, the replay is left out.
        BeneathPath w;
        if (!beneath(dir, w) || mkdirat(w.dirfd, w.name, 0700) != 0) return node;
        if (!node->is_dir()) {
            st.tree.remove(node);
            node = sym_addrec(info);
        }
        sym_addstat(info, node);
    }
    std::vector<Entry> archived = archive_list(info, false);
    std::vector<Entry> disk = disk_old_inodes(dir);
    // Parking everything unlisted before moving anything in frees the names, which makes swaps
    // work. With a=1, b=2 on disk and a=2, b=1 in the dump, both are parked first, then each is
    // renamed to its new name; renaming directly would replace one of them.
    for (const Entry& e : disk) {
        if (e.ino == 0 || listed(archived, e)) continue;
        move2tmp(dir, e.name, e.disk_ino);
    }
    for (const Entry& e : archived)
        if (!listed(disk, e)) move2dir(dir, e.name, e.ino);
    return node;
}

// Returns the node when what is on disk may stay or nothing is there. Returns null when the object
// was removed together with its nodes, or when a file or directory of another type has no node;
// sym_addstat copes with null by looking the name up or adding it.
RestoreNode* restore_db_check_existing(const FileInfo& info, RestoreNode* node) {
    RestoreState& st = restore_state();
    std::string path = without_slash(info.f_name);
    struct stat ds;
    if (lstat_beneath(path.c_str(), ds) != 0) return node;
    int c = type_of(ds.st_mode);
    if (c == static_cast<int>(info.f_filetype) && (c == F_FILE || c == F_DIR)) return node;
    if (c == F_FILE || c == F_DIR) {
        // f_filetype may differ although the mode bits in f_type name the same kind of object;
        // then it stays.
        if ((ds.st_mode & S_IFMT) == static_cast<mode_t>(info.f_type)) return node;
        if (!node) return nullptr;
        if (c == F_DIR) {
            // Children are parked rather than deleted with the directory, since later listings may
            // still claim them. move2tmp removes ch from the tree during the loop, which works
            // because a removed node keeps its next_sibling.
            for (RestoreNode* ch = node->first_child; ch; ch = ch->next_sibling)
                if (!ch->removed()) move2tmp(path, ch->name, ch->new_ino);
        }
    }
    remove_object(path);
    if (node) st.tree.remove_subtree(node);
    return nullptr;
}

// Ties the node to the object now on disk. The new inode recorded here is what lets
// disk_old_inodes recognise the object when a later listing of its directory is replayed.
void sym_addstat(const FileInfo& info, RestoreNode* node) {
    RestoreTree& tree = restore_state().tree;
    if (!node) node = tree.find(info.f_name);
    if (!node) node = add_or_panic(info.f_name, info.f_ino, 0, 0, "sym_addstat");
    // The node was made without a dumped inode, for instance as a missing component of a longer
    // path. For the root this is expected, so it gets no warning.
    if (node->old_ino == 0 && info.f_ino != 0) {
        if (node != tree.root()) warn_code(-1, "WARNING: late old inode add for '%s'\n", info.f_name);
        tree.set_old_ino(node, info.f_ino);
    }
    struct stat ds;
    if (lstat_beneath(without_slash(info.f_name).c_str(), ds) == 0) {
        if (node->new_ino != 0 && node->new_ino != ds.st_ino)
            warn_code(-1, "sym_addstat(): %s nino change from %lld to %lld flags %X\n", info.f_name,
                      static_cast<long long>(node->new_ino), static_cast<long long>(ds.st_ino), node->flags);
        tree.set_new_ino(node, ds.st_ino);
    }
    if (info.f_filetype == F_DIR) node->flags |= RN_DIR;
}

}  // namespace trov
