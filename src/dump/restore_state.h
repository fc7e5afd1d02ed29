// State shared by the restore database's files: the tree, the special
// nodes and the dumps being compared. One restore per run.
#pragma once
#include <string>
#include <unordered_set>

#include "dump/restore_db.h"
#include "dump/restore_tree.h"

namespace trov {

struct RestoreState {
    RestoreTree tree;
    RestoreNode* tmpdir = nullptr;
    RestoreNode* symtable = nullptr;
    int status = 0;
    bool have_last = false;
    DumpStamp last;
    DumpStamp current;
    bool started = false;
    bool valid = false;
    uint64_t lock_ino = 0;
    uint32_t first_dev = 0;
    std::string db_name;
    // Names that had no object when the run started: an earlier run's
    // failure, reported then.
    std::unordered_set<const RestoreNode*> missing_before;
};

RestoreState& restore_state();

// Writes the tree to "trov-symdump" before a panic ends the run.
void write_symdump();
// A node for path, or the panic of a failed addition (after the dump).
RestoreNode* add_or_panic(const char* path, uint64_t old_ino, uint64_t new_ino, unsigned flags, const char* caller);

}  // namespace trov
