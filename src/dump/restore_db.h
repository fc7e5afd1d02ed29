// Incremental restore: a level 0 dump and then dumps of higher levels are
// restored into one directory (the working directory). A database there
// ("trov-symtable") maps every restored name to its inode in the dumped
// file system and in this one, so that later dumps' directory listings can
// replay renames, moves, links and removals before their files arrive.
#pragma once
#include <cstdint>
#include <string>

#include "formats/fileinfo.h"

namespace trov {

struct RestoreNode;

// What a dump says of itself in its volume header.
struct DumpStamp {
    std::string release;
    int archtype = -1;
    std::string hostname;
    std::string filesys;
    int dumptype = 0;  // 0 none, 1 partial, 2 full
    int dumplevel = -1;
    int reflevel = -1;
    int64_t dump_sec = 0, dump_usec = 0;
    int64_t ref_sec = 0, ref_usec = 0;
};

extern const char* const RESTORE_SYMTABLE;
extern const char* const RESTORE_TMPDIR;
extern const char* const RESTORE_LOCK;
extern const char* const RESTORE_SYMDUMP;

// True when a member name would touch the database's own files.
bool restore_reserved_name(const char* name);

// Before the first member; on the first member with its device and the
// archive's stamp; after the last member (0, or -1 when the database was
// not written or the holding directory not emptied).
void restore_db_open(const char* name = nullptr);
void restore_db_start(const DumpStamp& stamp, uint32_t first_dev);
int sym_close();

// Per member, in the order extraction calls them.
RestoreNode* sym_addrec(const FileInfo& info);
RestoreNode* sym_dirprepare(const FileInfo& info, RestoreNode* node);
RestoreNode* restore_db_check_existing(const FileInfo& info, RestoreNode* node);
void sym_addstat(const FileInfo& info, RestoreNode* node);

// The dump level of the archive being restored (-1 before the start).
int restore_dump_level();

// The stamp of the archive being read: its volume header records.
DumpStamp incoming_dump_stamp();

// Forgets everything (tests run several restores in one process).
void restore_db_reset();

}  // namespace trov
