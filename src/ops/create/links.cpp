#include "ops/create/links.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/errctl.h"
#include "base/messages.h"
#include "base/settings.h"
#include "formats/filetypes.h"
#include "formats/props.h"
#include "formats/tar/info_to_tcb.h"
#include "formats/tar/longnames.h"
#include "fs/metadata.h"
#include "ops/create/create.h"

namespace trov {
namespace {

constexpr int BUCKETS = 256;

LinkEntry* g_table[BUCKETS];
uint32_t g_sequence = 0;
// Numbers the old members of an archive being appended to link by.
std::set<std::pair<uint32_t, uint64_t>> g_reserved;
// The names stored for linked files on disk, and their groups, so that a
// name met again is known at once however many names a group has.
std::unordered_map<std::string_view, const LinkEntry*> g_stored_names;

// The device and inode numbers that every name of a group is written with.
std::pair<uint32_t, uint64_t> synthetic_numbers(uint32_t sequence) {
    return {0x5555 + sequence / 65535, sequence % 65535 + 1};
}

// Readers link the cpio members of one device and inode number across the
// whole archive: a new group must not join one of the old members.
uint32_t next_sequence() {
    while (!g_reserved.empty() && g_reserved.count(synthetic_numbers(g_sequence))) g_sequence++;
    return g_sequence++;
}

int bucket_of(uint64_t ino, uint32_t dev) { return static_cast<int>((static_cast<uint32_t>(ino) + dev) & 0xff); }

bool link_data_format() { return (props().pr_flags & PR_LINK_DATA) != 0; }
bool cpio_format() { return (props().pr_flags & PR_CPIO) != 0; }

// The path that finds the file again at the end of the run, whatever C=
// and substitutions did meanwhile.
std::string lasting_path(const char* sname) {
    if (!sname || sname[0] == '/') return sname ? sname : "";
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return sname;
    return std::string(cwd) + "/" + sname;
}

LinkEntry* new_entry(const char* name, uint32_t namelen, const FileInfo& info) {
    std::string path = link_data_format() ? lasting_path(info.f_sname) : std::string();
    size_t size = sizeof(LinkEntry) + namelen + path.size() + 1;
    auto* e = static_cast<LinkEntry*>(std::malloc(size));
    if (!e) return nullptr;
    e->names = nullptr;
    e->ino = info.f_ino;
    e->dev = info.f_dev;
    e->sequence = next_sequence();
    e->links_left = static_cast<int32_t>(info.f_nlink) - 1;
    e->namelen = namelen;
    e->flags = info.f_filetype == F_DIR ? LINK_IS_DIR : 0;
    std::memcpy(e->name, name, namelen);
    e->name[namelen] = '\0';
    e->path = nullptr;
    if (!path.empty()) {
        e->path = e->name + namelen + 1;
        std::memcpy(e->path, path.c_str(), path.size() + 1);
    }
    return e;
}

bool add_name(LinkEntry& e, const char* name, uint32_t namelen, const std::string& path) {
    auto* n = static_cast<LinkName*>(std::malloc(sizeof(LinkName) + namelen + path.size() + 1));
    if (!n) return false;
    std::memcpy(n->name, name, namelen);
    n->name[namelen] = '\0';
    n->path = n->name + namelen + 1;
    std::memcpy(n->path, path.c_str(), path.size() + 1);
    n->next = e.names;
    e.names = n;
    return true;
}

// The header built while device and inode are the group's small numbers,
// the same for every name of it.
void synthetic_info_to_tcb(FileInfo& info, TCB& tcb, const LinkEntry& e) {
    uint32_t dev = info.f_dev;
    uint64_t ino = info.f_ino;
    std::tie(info.f_dev, info.f_ino) = synthetic_numbers(e.sequence);
    info_to_tcb(info, tcb);
    info.f_dev = dev;
    info.f_ino = ino;
}

void note_long_link(FileInfo& info, uint32_t len) {
    const Props& p = props();
    if (static_cast<int>(len) <= p.pr_maxslname) return;
    if (p.pr_flags & PR_XHDR) info.f_xflags |= XF_LINKPATH;
    else info.f_flags |= F_LONGLINK;
}

bool named_before(const LinkEntry& e, const char* name, uint32_t namelen) {
    auto it = g_stored_names.find(std::string_view(name, namelen));
    return it != g_stored_names.end() && it->second == &e;
}

// The text is the entry's own copy, which lives as long as the table.
void note_stored_name(const LinkEntry& e, const char* text, uint32_t len) {
    g_stored_names[std::string_view(text, len)] = &e;
}

// Following symbolic links reaches a file under more names than it has:
// a name past its link count is then no sign of a changing tree.
bool following_links() {
    const SelectionSettings& s = settings().selection;
    return s.follow_symlinks || (s.walk_flags & 0x30);
}

void make_link(const char* name, uint32_t namelen, FileInfo& info, TCB* tcb, bool from_disk, LinkEntry& e) {
    if (--e.links_left < 0 && !settings().diagnostics.nowarn && from_disk && !following_links())
        warn_code(-1, "%s: Linkcount below zero (%ld)\n", e.name, static_cast<long>(e.links_left));
    if (e.flags & LINK_IS_DIR) e.flags |= LINK_DIR_AGAIN;
    const Props& p = props();
    if (tcb && !cpio_format()) {
        std::memset(tcb->v7.t_linkname, 0, sizeof tcb->v7.t_linkname);
        size_t n = e.namelen < static_cast<uint32_t>(p.pr_maxslname) ? e.namelen : static_cast<size_t>(p.pr_maxslname);
        std::memcpy(tcb->v7.t_linkname, e.name, n);
    }
    info.f_lname = e.name;
    info.f_lnamelen = e.namelen;
    info.f_xftype = XT_LINK;
    info.f_rsize = 0;
    if (tcb && from_disk) synthetic_info_to_tcb(info, *tcb, e);
    if (tcb && !cpio_format()) tcb->v7.t_typeflag = '1';
    // Kept in tar formats only so that a name met again is known; their
    // data needs no path.
    bool added = link_data_format() ? add_name(e, name, namelen, lasting_path(info.f_sname))
                                    : from_disk && add_name(e, name, namelen, std::string());
    if (added && from_disk) note_stored_name(e, e.names->name, namelen);
    if (!added && link_data_format()) warn_sys("Cannot alloc new link name for '%s'.\n", name);
}

// Writes one name of a group with the group's numbers.
void write_group_member(FileInfo& info, const LinkEntry& e) {
    TCB local;
    TCB* tcb = take_header(info, local, true);
    if (!name_to_tcb(info, *tcb)) return;
    synthetic_info_to_tcb(info, *tcb, e);
    put_header(info, *tcb);
}

bool write_group(FileInfo& info, LinkEntry& e) {
    if (e.flags & LINK_DONE) return false;
    int64_t size = info.f_size, rsize = info.f_rsize;
    char* name = info.f_name;
    uint32_t namelen = info.f_namelen;
    char* lname = info.f_lname;
    uint32_t lnamelen = info.f_lnamelen;
    info.f_size = info.f_rsize = 0;
    e.flags |= LINK_DONE;

    info.f_name = e.name;
    info.f_namelen = e.namelen;
    info.f_lname = name;
    info.f_lnamelen = namelen;
    write_group_member(info, e);
    for (LinkName* n = e.names; n; n = n->next) {
        if (std::strcmp(n->name, name) == 0) continue;
        info.f_name = n->name;
        info.f_namelen = static_cast<uint32_t>(std::strlen(n->name));
        write_group_member(info, e);
    }

    info.f_name = name;
    info.f_namelen = namelen;
    info.f_lname = lname;
    info.f_lnamelen = lnamelen;
    info.f_size = size;
    // The data comes with this name, whatever making it a link had cleared.
    info.f_rsize = info.f_rxftype == XT_FILE ? size : rsize;
    info.f_xftype = info.f_rxftype;
    write_group_member(info, e);
    return true;
}

// The first name of the group that can still be examined, or null.
const char* examine_group(LinkEntry& e, FileInfo& info) {
    if (e.path && get_info(e.path, info)) return e.path;
    for (LinkName* n = e.names; n; n = n->next)
        if (get_info(n->path, info)) return n->path;
    return nullptr;
}

void flush_group(LinkEntry& e) {
    FileInfo info{};
    int names = 1;
    for (LinkName* n = e.names; n; n = n->next) names++;
    const char* path = examine_group(e, info);
    if (!path) {
        report_problem(ErrorCondition::STAT, e.name, errno, "Cannot stat '%s'.\n", e.name);
        return;
    }
    static char empty[1] = "";
    info.f_name = e.name;
    info.f_namelen = e.namelen;
    info.f_lname = empty;
    info.f_lnamelen = 0;
    info.f_nlink = static_cast<uint16_t>(names > 0xFFFF ? 0xFFFF : names);
    info.f_xftype = XT_LINK;
    int fd = -1;
    if (info.f_filetype == F_FILE && info.f_size > 0 && !settings().archive.nullout) {
        fd = open_for_archiving(path, info);
        if (fd < 0) return;
        note_data_sum(info, fd);
    }
    write_group(info, e);
    if (fd >= 0 || settings().archive.nullout) {
        if (fd >= 0) copy_data_in(info, read_file_chunk, &fd, 0, "reading");
        else copy_data_in(info, null_reader, nullptr, 0, "reading");
    }
    if (fd >= 0) {
        if (settings().creation.reset_atime) reset_atime(fd, info);
        close(fd);
    }
}

}  // namespace

LinkEntry* find_link(const FileInfo& info) {
    for (LinkEntry* e = g_table[bucket_of(info.f_ino, info.f_dev)]; e; e = e->next)
        if (e->ino == info.f_ino && e->dev == info.f_dev) return e;
    return nullptr;
}

bool add_link(const char* name, uint32_t namelen, FileInfo& info, TCB* tcb, bool from_disk) {
    LinkEntry* e = find_link(info);
    if (!e) {
        e = new_entry(name, namelen, info);
        if (!e) {
            warn_sys("Cannot alloc new link for '%s'.\n", name);
            return false;
        }
        int b = bucket_of(info.f_ino, info.f_dev);
        e->next = g_table[b];
        g_table[b] = e;
        if (tcb && from_disk) synthetic_info_to_tcb(info, *tcb, *e);
        if (from_disk) note_stored_name(*e, e->name, e->namelen);
        return false;
    }
    // A name met again (named twice, or once more below a listed
    // directory) is in the archive already: as a link to itself, or to a
    // name it is linked to already, readers fail or remove the file.
    if (from_disk && named_before(*e, name, namelen)) return true;
    if (static_cast<int>(e->namelen) > props().pr_maxlnamelen) {
        report_problem(ErrorCondition::NAMETOOLONG, e->name, -1, "%s: Link name too long.\n", e->name);
        return true;
    }
    note_long_link(info, e->namelen);
    make_link(name, namelen, info, tcb, from_disk, *e);
    return true;
}

bool link_group_complete(const FileInfo& info) {
    const LinkEntry* e = find_link(info);
    if (!e) return true;
    if (!settings().operation.create && info.f_rsize > 0) return true;
    return e->links_left <= 0 || (e->flags & LINK_DONE);
}

bool write_link_group(FileInfo& info) {
    LinkEntry* e = find_link(info);
    return e && write_group(info, *e);
}

void rebuild_link_header(FileInfo& info, TCB& tcb) {
    if (const LinkEntry* e = find_link(info)) synthetic_info_to_tcb(info, tcb, *e);
    else info_to_tcb(info, tcb);
}

void flush_pending_links() {
    if (!link_data_format()) return;
    for (LinkEntry* head : g_table)
        for (LinkEntry* e = head; e; e = e->next)
            if (!(e->flags & (LINK_IS_DIR | LINK_DONE)) && e->links_left > 0) flush_group(*e);
}

void report_missing_links() {
    int entries = 0, used = 0, longest = 0, dirs = 0, linked_dirs = 0;
    for (LinkEntry* head : g_table) {
        int len = 0;
        for (LinkEntry* e = head; e; e = e->next) {
            len++;
            if (e->flags & LINK_IS_DIR) {
                dirs++;
                if (e->flags & LINK_DIR_AGAIN) linked_dirs++;
                continue;
            }
            if (e->links_left > 0 || (e->links_left < 0 && !following_links()))
                report_problem(ErrorCondition::MISSLINK, e->name, -1, "Missing links to '%s'.\n", e->name);
        }
        entries += len;
        if (len) used++;
        if (len > longest) longest = len;
    }
    if (!settings().diagnostics.debug) return;
    if (!settings().creation.link_dirs) {
        print_message("hardlinks: %d hashents: %d/%d maxlen: %d\n", entries, used, BUCKETS, longest);
        return;
    }
    print_message("entries: %d hashents: %d/%d maxlen: %d\n", entries, used, BUCKETS, longest);
    print_message("hardlinks total: %d linked dirs: %d/%d linked files: %d \n", linked_dirs + entries - dirs,
                  linked_dirs, dirs, entries - dirs);
}

void for_each_link(void (*fn)(LinkEntry& e)) {
    for (LinkEntry* head : g_table)
        for (LinkEntry* e = head; e; e = e->next) fn(*e);
}

void reserve_link_numbers(uint32_t dev, uint64_t ino) { g_reserved.emplace(dev, ino); }

void clear_link_table() {
    g_stored_names.clear();
    for (LinkEntry*& head : g_table) {
        while (head) {
            LinkEntry* e = head;
            head = e->next;
            while (e->names) {
                LinkName* n = e->names;
                e->names = n->next;
                std::free(n);
            }
            std::free(e);
        }
    }
    g_sequence = 0;
}

}  // namespace trov
