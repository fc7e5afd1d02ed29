// The expression tree and the token numbers the parser and evaluator share.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

enum FindToken : int {
    T_OPEN, T_CLOSE, T_NOT, T_AND, T_OR, T_ATIME, T_CTIME, T_DEPTH, T_EXEC, T_FOLLOW,
    T_FSTYPE, T_GROUP, T_INUM, T_LINKS, T_LOCAL, T_LS, T_MODE, T_MOUNT, T_MTIME, T_NAME,
    T_NEWER, T_NOGROUP, T_NOUSER, T_OK, T_PERM, T_PRINT, T_PRINTNNL, T_PRUNE, T_SIZE, T_TIME,
    T_TYPE, T_USER, T_XDEV, T_PATH, T_LNAME, T_PAT, T_PPAT, T_LPAT, T_ACL, T_XATTR,
    T_LINKEDTO, T_NEWERAA, T_NEWERAC, T_NEWERAM, T_NEWERCA, T_NEWERCC, T_NEWERCM, T_NEWERMA, T_NEWERMC, T_NEWERMM,
    T_SPARSE, T_TRUE, T_FALSE, T_MAXDEPTH, T_MINDEPTH, T_HELP, T_CHOWN, T_CHGRP, T_CHMOD,
    T_COUNT,
    T_EXECPLUS = 60,
    T_END = 1000,
};

// The token's name without '-' ("-exec+" for the batching form).
const char* find_token_name(int token);

// The last component of a path ("a/b" -> "b", "/" stays "/"); a start
// path typed as "a/dir/" gives "dir", copied into scratch.
const char* name_of_path(const char* path, std::string& scratch);

// The reference time of the time primaries.
int64_t find_now();

// Comparison of numeric primaries: "+n", "-n", "n".
enum class Compare { equal, greater, less };

struct ExecBatch;

struct FindNode {
    int token = T_END;
    const char* text = nullptr;  // the argument
    const FindNode* left = nullptr;
    const FindNode* right = nullptr;
    int64_t value = 0;
    uint64_t value2 = 0;  // -linkedto: the inode
    Compare cmp = Compare::equal;
    bool flag = false;  // time primaries: units given; -size: bytes; -perm/-chmod: at least / symbolic
    char type = 0;      // -type
    // Compiled pattern of -pat, -ppat, -lpat, with its matcher state.
    std::vector<int32_t> successors;
    mutable std::vector<int32_t> states;
    int32_t alt = 0;
    std::string pattern;
    std::vector<char*> args;           // -exec/-ok: program and arguments
    ExecBatch* batch = nullptr;
};

// Symbolic modes: applies text to mode (a directory when dir). False with
// the character that stopped it in *bad (0: an operator was missing).
bool apply_symbolic_mode(const char* text, mode_t mode, bool dir, bool allow_X, mode_t umask_bits, mode_t* out,
                         char* bad);

// -exec: runs args with "{}" replaced by path (without a shell); true when
// the program exits with 0.
bool run_exec(const FindNode& node, const char* path);
// -ok: asks on standard error, reads the answer from standard input.
bool run_ok(const FindNode& node, const char* path);
// The batching form: adds path, running the batch first when it is full.
bool add_to_batch(const FindNode& node, const char* path);
// Makes the batch of a batching -exec.
ExecBatch* new_batch(const std::vector<char*>& fixed);
void find_forget_batches();

}  // namespace trov
