// Creation: one archive member per object named on the command line, in a
// list= file or found below a named directory; headers built in place in
// the archive buffer and file data read straight into it.
#pragma once
#include <cstdint>

#include "formats/fileinfo.h"
#include "formats/tar/tcb.h"
#include "select/substitution.h"

namespace trov {

// A directory being dumped, for loop detection: the chain of its ancestors.
struct DirNode {
    const DirNode* parent;
    uint32_t dev;
    uint64_t ino;
};

// The run sequence's entries.
void create_argument(const char* name);
void create_from_list();
// Find mode: walks path with the find expression as filter.
void create_walk(const char* path);
void finish_create();  // pending links, end of archive, flush

// Dumps one command-line argument; with follow, a symbolic link named here
// is followed.
void create(const char* path, bool follow);
// Dumps every name of the list= (or pkglist=) stream.
void create_list();
// Dumps one examined object; sname opens it, name is its archive name.
void create_entry(char* sname, char* name, uint32_t namelen, FileInfo& info, const DirNode* parent);
// 1: dump, 0: do not, -1: not selected by the patterns.
int take_file(const char* name, FileInfo& info);
// Dumps a directory and its content.
void create_dir(char* sname, char* name, uint32_t namelen, FileInfo& info, TCB* tcb, const DirNode* parent);
// The -F test; false means excluded (at level 3 the directory is dumped
// here without its content).
bool excluded_by_F(const char* sname, const char* name, uint32_t namelen, FileInfo& info);
// The target of a symbolic link into f_lname and the header; false after a
// reported failure.
bool read_symlink(const char* sname, const char* name, FileInfo& info, TCB& tcb);

// Gets `count` bytes into buf: the count read, 0 at the end, negative on error.
using DataReader = int64_t (*)(void* context, char* buf, int64_t count);
// The reader of real files; its context points at the descriptor.
int64_t read_file_chunk(void* context, char* buf, int64_t count);
// The reader under -nullout: reads nothing, reports everything read.
int64_t null_reader(void* context, char* buf, int64_t count);
// Copies f_rsize bytes into the archive buffer in pieces of at most
// piece_limit bytes (0: the buffer's transfer size); verb names the action
// in the read error message. The archive always gets exactly f_rsize bytes.
void copy_data_in(FileInfo& info, DataReader reader, void* context, int64_t piece_limit, const char* verb);

// crc cpio: f_sum from the opened file (its descriptor, not its name,
// which C=, substitutions and tree walks change); other formats: nothing.
void note_data_sum(FileInfo& info, int fd);

// Opens the examined regular file for reading. The descriptor must still
// be the object that was examined (device, inode, type): a file swapped
// meanwhile is refused. -1 after a reported failure.
int open_for_archiving(const char* sname, FileInfo& info);

// A header slot for the member: in the archive buffer when allowed and
// possible (F_TCB_BUF), else `local`; cleared unless the format is cpio.
TCB* take_header(FileInfo& info, TCB& local, bool in_buffer);
// Writes a built header and prints the verbose line.
void put_header(FileInfo& info, TCB& tcb);
// A member of its own header only: fresh slot, name, fields, write, verbose
// line. False when the name cannot be stored.
bool write_header_only(FileInfo& info);

// Seams for the parts of creation that other modules bring. Each may stay
// empty; the options that need a missing one are refused by the driver's
// feature table (driver/features.cpp).
struct CreateHooks {
    // Selection patterns (pat=): true when the name is selected.
    bool (*selected)(const char* name) = nullptr;
    // s= substitutions: rewrites f_name/f_namelen (empty: skip the member).
    void (*substitute)(FileInfo& info) = nullptr;
    // -w: whether the user takes the member, and under a new name.
    RenameAnswer (*confirm)(FileInfo& info) = nullptr;
    // -u: true when the object is newer than its copy in the archive.
    bool (*newer_than_archive)(const FileInfo& info) = nullptr;
    // -sparse: writes the header and data of a sparse file.
    void (*write_sparse)(FileInfo& info, TCB& tcb, int fd) = nullptr;
    // -sparse with tsize=: the blocks the member of a sparse file takes on
    // a volume, -1 after a reported failure to open it.
    int64_t (*sparse_blocks)(const FileInfo& info) = nullptr;
};
CreateHooks& create_hooks();

// Run state that -F level 3 changes for a moment.
struct CreateState {
    int exclude_level = 0;  // -F count
    int no_descend = 0;     // -D
};
CreateState& create_state();

}  // namespace trov
