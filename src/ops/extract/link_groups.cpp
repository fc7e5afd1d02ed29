// Hard links in cpio archives. Their members carry no link target: the
// names of one file share device and inode. In asc and crc only one name
// carries the data, usually the last; the others are recorded in the link
// table until it arrives, and the group is made then.
#include "ops/extract/link_groups.h"

#include <cstring>

#include "base/errctl.h"
#include "formats/filetypes.h"
#include "formats/props.h"
#include "ops/create/links.h"
#include "ops/extract/extract.h"
#include "select/selection.h"
#include "stream/data_loop.h"

namespace trov {
namespace {

// The group whose first name the member being extracted is; its name may
// be rewritten on the way, so the name alone does not tell.
LinkEntry* g_opened = nullptr;

bool takes_part(const FileInfo& info) {
    return (props().pr_flags & PR_CPIO) && info.f_nlink > 1 && info.f_filetype != F_DIR &&
           !(info.f_flags & (F_BAD_NAME | F_BAD_LINKNAME));
}

// Makes the record a link to the first name of a known file; its data
// (the other formats store it with every name) is still to be skipped.
// While the first name was not made (not selected, say), a name that
// brings the data is made from it.
bool link_to_known(FileInfo& info) {
    LinkEntry* e = find_link(info);
    g_opened = nullptr;
    if (!e) {
        add_link(info.f_name, info.f_namelen, info, nullptr, false);
        g_opened = find_link(info);
        return false;
    }
    if (info.f_rsize > 0 && !(e->flags & LINK_DONE)) return false;
    int64_t rsize = info.f_rsize;
    char* own_lname = info.f_lname;
    add_link(info.f_name, info.f_namelen, info, nullptr, false);
    info.f_rsize = rsize;
    // The record's own buffer, which the next header overwrites, not the table's.
    if (info.f_lname != own_lname) {
        std::memcpy(own_lname, info.f_lname, info.f_lnamelen + 1);
        info.f_lname = own_lname;
    }
    return true;
}

// A link to the name that took the data, named as in the archive: the
// extraction rewrites the target with the same substitutions as the name.
void extract_link(const FileInfo& data, const char* target, char* name) {
    if (std::strcmp(name, target) == 0) return;
    char lname[MAX_NAME_LEN + 1];
    std::strcpy(lname, target);
    FileInfo link = data;
    link.f_name = name;
    link.f_namelen = static_cast<uint32_t>(std::strlen(name));
    link.f_lname = lname;
    link.f_lnamelen = static_cast<uint32_t>(std::strlen(lname));
    link.f_xftype = XT_LINK;
    link.f_rsize = 0;
    extract_entry(link);
}

// The first selected name of the group other than the one that brings
// the data, which was not selected; null when there is none.
char* first_selected(LinkEntry& e, const char* carrier) {
    if (std::strcmp(e.name, carrier) != 0 && member_selected(e.name)) return e.name;
    for (LinkName* n = e.names; n; n = n->next)
        if (std::strcmp(n->name, carrier) != 0 && member_selected(n->name)) return n->name;
    return nullptr;
}

// The member that carries the group's data, then every other name. When
// that member itself is not selected, the first selected name takes the
// data in its place.
void extract_group(FileInfo& info, LinkEntry& e) {
    e.flags |= LINK_DONE;
    char own[MAX_NAME_LEN + 1], target[MAX_NAME_LEN + 1];
    std::strcpy(own, info.f_name);
    std::strcpy(target, own);
    char* from = nullptr;
    if (!member_selected(info.f_name)) {
        from = first_selected(e, own);
        if (!from) {
            void_file(info);
            return;
        }
        std::strcpy(target, from);
        std::strcpy(info.f_name, from);
        info.f_namelen = static_cast<uint32_t>(std::strlen(from));
    }
    extract_selected_entry(info);
    // Names before the one that took the data were not selected.
    bool after = from == nullptr || from == e.name;
    if (from == nullptr) extract_link(info, target, e.name);
    for (LinkName* n = e.names; n; n = n->next) {
        if (after && std::strcmp(n->name, own) != 0) extract_link(info, target, n->name);
        if (n->name == from) after = true;
    }
}

bool link_data_member(FileInfo& info) {
    LinkEntry* e = find_link(info);
    if (e && (e->flags & LINK_DONE)) return false;
    int64_t rsize = info.f_rsize;
    char* lname = info.f_lname;
    uint32_t lnamelen = info.f_lnamelen;
    add_link(info.f_name, info.f_namelen, info, nullptr, false);
    e = find_link(info);
    if (!e) return false;
    info.f_xftype = info.f_rxftype;
    info.f_rsize = rsize;
    info.f_lname = lname;
    info.f_lnamelen = lnamelen;
    // Without data and with names still to come: it waits for them.
    if (rsize == 0 && e->links_left > 0) return true;
    extract_group(info, *e);
    return true;
}

}  // namespace

bool extract_linked_member(FileInfo& info) {
    if (!takes_part(info)) return false;
    if ((props().pr_flags & PR_LINK_DATA) && info.f_xftype == XT_FILE) {
        if (link_data_member(info)) return true;
    }
    link_to_known(info);
    return false;
}

void linked_member_made(const FileInfo& info) {
    // Where one name carries a regular file's data, the group is made when
    // it comes; other types (FIFOs, symbolic links) are whole in each name.
    if (!takes_part(info) || ((props().pr_flags & PR_LINK_DATA) && info.f_xftype == XT_FILE)) return;
    LinkEntry* e = find_link(info);
    if (e && e == g_opened) e->flags |= LINK_DONE;
}

void report_groups_without_data() {
    if (!(props().pr_flags & PR_LINK_DATA)) return;
    for_each_link([](LinkEntry& e) {
        if (e.flags & (LINK_DONE | LINK_IS_DIR)) return;
        report_problem(ErrorCondition::MISSLINK, e.name, -1,
                       "'%s': no member of its hard-link group carries the data. Not extracted.\n", e.name);
    });
}

}  // namespace trov
