// Hard links: the table of multiply-linked objects seen in this run, by
// device and inode. Later names of an object become link members; formats
// that carry the data with one name only (cpio) write a whole group at once
// with its last name.
#pragma once
#include <cstdint>

#include "formats/fileinfo.h"
#include "formats/tar/tcb.h"

namespace trov {

// A further name of a group (link-data formats), newest first.
struct LinkName {
    LinkName* next;
    char* path;  // what opens it, independent of C= and substitutions
    char name[1];
};

constexpr uint8_t LINK_IS_DIR = 1;
constexpr uint8_t LINK_DIR_AGAIN = 2;
constexpr uint8_t LINK_DONE = 4;  // written (create) or extracted (extract)

struct LinkEntry {
    LinkEntry* next;
    LinkName* names;
    uint64_t ino;
    uint32_t dev;
    uint32_t sequence;
    int32_t links_left;
    uint32_t namelen;
    uint8_t flags;
    char* path;  // the first name's path (link-data formats while creating)
    char name[1];
};

LinkEntry* find_link(const FileInfo& info);

// Appending: the device and inode numbers of an old member with links,
// which no new group may be written with.
void reserve_link_numbers(uint32_t dev, uint64_t ino);

// Records a new object (false: dump it with its data) or turns the record
// into a link to the first name of a known one (true; also when the member
// must be dropped because the first name is too long for a link name: then
// f_xftype is not "hardlink"). from_disk: the record describes a file on
// disk, not a cpio header just read.
bool add_link(const char* name, uint32_t namelen, FileInfo& info, TCB* tcb, bool from_disk = true);

// Link-data formats: true when the member must be written (or extracted)
// now, false while later names of the group are still to come.
bool link_group_complete(const FileInfo& info);

// Create mode, link-data formats: writes the headers of every other name of
// the complete group and then the current one; the caller copies the data.
// False when the group was written already.
bool write_link_group(FileInfo& info);

// Builds the header again with the group's numbers, for a member that
// carries data after all (a name beyond the link count, met when its group
// was already written).
void rebuild_link_header(FileInfo& info, TCB& tcb);

// End of a create run (link-data formats): writes the groups whose last
// name never came, with the data.
void flush_pending_links();

// End of a create run: "Missing links to '%s'.\n" for every group with
// names left over; the table statistics with -debug.
void report_missing_links();

// Calls fn for every entry of the table.
void for_each_link(void (*fn)(LinkEntry& e));

// Empties the table (tests).
void clear_link_table();

}  // namespace trov
