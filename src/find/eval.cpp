// The evaluator: one object (a file on disk or an archive member) against
// the tree.
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/messages.h"
#include "base/paths.h"
#include "base/pattern.h"
#include "base/settings.h"
#include "find/find.h"
#include "find/node.h"
#include "formats/names.h"
#include "fs/presence.h"

namespace trov {
namespace {

// Every Compare value other than greater and less means equality, so the default branch carries
// the exact match.
bool compare(Compare cmp, int64_t have, int64_t want) {
    switch (cmp) {
    case Compare::greater: return have > want;
    case Compare::less: return have < want;
    default: return have == want;
    }
}

// Inode numbers use the whole unsigned 64-bit range. In compare() one above INT64_MAX would turn
// negative and sort below small ones.
bool compare_u(Compare cmp, uint64_t have, uint64_t want) {
    switch (cmp) {
    case Compare::greater: return have > want;
    case Compare::less: return have < want;
    default: return have == want;
    }
}

// Only whole seconds are returned. Any letter other than 'a' and 'c' selects the modification
// time.
int64_t time_of(char which, const struct stat& st) {
    return which == 'a' ? st.st_atim.tv_sec : which == 'c' ? st.st_ctim.tv_sec : st.st_mtim.tv_sec;
}

// With n.flag set the age is compared in seconds, otherwise in days: an age of 90000 seconds is 1
// day without the flag and 90000 with it. T_TIME shares the modification time with T_MTIME.
bool time_matches(const FindNode& n, const struct stat& st) {
    char which = n.token == T_ATIME ? 'a' : n.token == T_CTIME ? 'c' : 'm';
    int64_t d = find_now() - time_of(which, st);
    // Whole days rounded down: a file up to a day in the future is -1
    // days old, not 0.
    if (!n.flag) d = d >= 0 ? d / 86400 : -((-d + 86399) / 86400);
    return compare(n.cmp, d, n.value);
}

bool newer(const FindNode& n, const struct stat& st) {
    // The sixth character of the token's name says which stamp of this object to use, so those
    // names must keep that letter at index 5. T_NEWER takes the modification time without
    // consulting its name.
    char x = n.token == T_NEWER ? 'm' : find_token_name(n.token)[5];
    // The comparison is strict and in whole seconds: an object stamped in the same second as the
    // reference is not newer.
    return time_of(x, st) > n.value;
}

bool type_matches(char t, mode_t mode) {
    switch (t) {
    case 'b': return S_ISBLK(mode);
    case 'c': return S_ISCHR(mode);
    case 'd': return S_ISDIR(mode);
    case 'f': return S_ISREG(mode);
    case 'l': return S_ISLNK(mode);
    case 'p': return S_ISFIFO(mode);
    case 's': return S_ISSOCK(mode);
    default: return false;  // D and e
    }
}

// The match has to end exactly at the end of the subject; one that stops at 1 in a subject of
// length 2 fails. A null subject, which link_target() gives for anything but a readable link, is
// simply false.
bool whole_match(const FindNode& n, const char* subject) {
    if (n.pattern.empty() || !subject) return false;
    int32_t len = static_cast<int32_t>(std::strlen(subject));
    int32_t end = match_pattern(n.pattern.c_str(), n.successors.data(), subject, 0, len, n.alt, n.states.data());
    return end == len;
}

// The link target: the member's, or read from the disk (name is relative
// to the walk's directory). Null for other types and after a failure.
const char* link_target(const char* path, const char* name, const struct stat& st, const WalkState& ws) {
    if (!S_ISLNK(st.st_mode)) return nullptr;
    // Any non-null lname wins, even an empty one. find_member() relies on this to keep archive
    // members from being looked up on the disk.
    if (ws.lname) return ws.lname;
    static char target[PATH_MAX + 1];
    // readlink() adds no NUL, so the buffer has one byte more than the length asked for. The
    // buffer is static: the result holds only until the next link is read.
    ssize_t len = readlink(name, target, PATH_MAX);
    if (len < 0) {
        warn_sys("Cannot read link '%s'.\n", path);
        return nullptr;
    }
    target[len] = '\0';
    return target;
}

bool no_user(uid_t uid) {
    char name[64];
    return !uid_to_name(name, sizeof name, uid);
}

bool no_group(gid_t gid) {
    char name[64];
    return !gid_to_name(name, sizeof name, gid);
}

// With Compare::greater the wanted bits must all be set and others are ignored: mode 0644
// satisfies 0444. Otherwise all twelve permission bits must be equal, and 0644 fails against 0444.
bool perm_matches(const FindNode& n, mode_t mode) {
    mode_t bits = static_cast<mode_t>(n.value);
    if (n.cmp == Compare::greater) return (mode & bits) == bits;
    return (mode & 07777) == bits;
}

void apply_chmod(const FindNode& n, struct stat& st) {
    mode_t perm = static_cast<mode_t>(n.value);
    if (n.flag) {
        // The umask can be read only by setting it, so it is put back at once.
        mode_t old = umask(0);
        umask(old);
        char bad = 0;
        if (!apply_symbolic_mode(n.pattern.c_str(), st.st_mode & 07777, S_ISDIR(st.st_mode), true, old, &perm, &bad))
            return;
    }
    // The file type bits stay: 0100644 with perm 0755 becomes 0100755.
    st.st_mode = (st.st_mode & ~07777) | (perm & 07777);
}

// For an archive member the flags taken from its record decide; the disk is asked only when
// WALK_MEMBER_INFO is not set.
bool has_acl(const char* name, const WalkState& ws) {
    if (ws.member_flags & WALK_MEMBER_INFO) return (ws.member_flags & WALK_HAS_ACL) != 0;
    return path_has_acl(name);
}

bool has_xattr(const char* name, const WalkState& ws) {
    if (ws.member_flags & WALK_MEMBER_INFO) return (ws.member_flags & WALK_HAS_XATTR) != 0;
    return path_has_xattrs(name);
}

void print_path(const char* path, char end) {
    std::fputs(path, stdout);
    std::putc(end, stdout);
}

bool eval(const FindNode* n, const char* path, const char* name, struct stat& st, WalkState& ws);

bool eval_primary(const FindNode& n, const char* path, const char* name, struct stat& st, WalkState& ws) {
    switch (n.token) {
    case T_ATIME: case T_CTIME: case T_MTIME: case T_TIME: return time_matches(n, st);
    case T_NEWER: case T_NEWERAA: case T_NEWERAC: case T_NEWERAM: case T_NEWERCA: case T_NEWERCC:
    case T_NEWERCM: case T_NEWERMA: case T_NEWERMC: case T_NEWERMM: return newer(n, st);
    case T_GROUP: return compare(n.cmp, st.st_gid, n.value);
    case T_USER: return compare(n.cmp, st.st_uid, n.value);
    // This and the next two change only st, not the file. Primaries evaluated later see the new
    // values, so -user after -chown tests the new owner.
    case T_CHGRP: st.st_gid = static_cast<gid_t>(n.value); return true;
    case T_CHOWN: st.st_uid = static_cast<uid_t>(n.value); return true;
    case T_CHMOD: apply_chmod(n, st); return true;
    case T_INUM: return compare_u(n.cmp, st.st_ino, static_cast<uint64_t>(n.value));
    case T_LINKS: return compare(n.cmp, static_cast<uint16_t>(st.st_nlink), n.value);
    case T_SIZE: {
        // Without the flag the size counts in 512-byte blocks, rounded up: 513 bytes are 2 blocks,
        // 0 bytes are 0.
        int64_t size = n.flag ? st.st_size : (st.st_size + 511) / 512;
        return compare(n.cmp, size, n.value);
    }
    case T_PERM: return perm_matches(n, st.st_mode);
    case T_TYPE: return type_matches(n.type, st.st_mode);
    case T_NAME: {
        // name_of_path() may return a pointer into scratch, so scratch must live until the match
        // is done.
        std::string scratch;
        return fnmatch(n.text, name_of_path(path, scratch), 0) == 0;
    }
    case T_PATH: return fnmatch(n.text, path, 0) == 0;
    case T_LNAME: {
        const char* target = link_target(path, name, st, ws);
        return target && fnmatch(n.text, target, 0) == 0;
    }
    case T_PAT: {
        std::string scratch;
        return whole_match(n, name_of_path(path, scratch));
    }
    case T_PPAT: return whole_match(n, path);
    case T_LPAT: return whole_match(n, link_target(path, name, st, ws));
    // Both are compared because an inode number is unique only within its device.
    case T_LINKEDTO: return static_cast<int64_t>(st.st_dev) == n.value && st.st_ino == n.value2;
    case T_NOGROUP: return no_group(st.st_gid);
    case T_NOUSER: return no_user(st.st_uid);
    case T_ACL: return has_acl(name, ws);
    case T_XATTR: return has_xattr(name, ws);
    // One block of slack is allowed: 4096 bytes in 8 blocks are not sparse (4096 > 4608 fails), in
    // 0 blocks they are.
    case T_SPARSE: return S_ISREG(st.st_mode) && st.st_size > 512 * static_cast<int64_t>(st.st_blocks) + 512;
    case T_FALSE: return false;
    // Pruning is only noted in the status for the caller; the value is true so that an -a after it
    // goes on.
    case T_PRUNE: ws.status |= WALK_PRUNE; return true;
    case T_PRINT: print_path(path, '\n'); return true;
    case T_PRINTNNL: print_path(path, ' '); return true;
    case T_LS: find_list_entry(st, path, name, ws); return true;
    case T_EXEC: return run_exec(n, path);
    case T_OK: return run_ok(n, path);
    // True means that the path was queued, not that the program succeeded; that shows when the
    // batches are flushed.
    case T_EXECPLUS: return add_to_batch(n, path);
    default: return true;  // -depth, -follow, -xdev, -maxdepth, -true ...
    }
}

bool eval(const FindNode* n, const char* path, const char* name, struct stat& st, WalkState& ws) {
    switch (n->token) {
    case T_NOT: return !eval(n->left, path, name, st, ws);
    // Short-circuiting is part of the meaning: the right side may print, run programs or change
    // st, and must not do so once the left side has decided.
    case T_AND: return eval(n->left, path, name, st, ws) && eval(n->right, path, name, st, ws);
    case T_OR: return eval(n->left, path, name, st, ws) || eval(n->right, path, name, st, ws);
    default: return eval_primary(*n, path, name, st, ws);
    }
}

void member_stat(const FileInfo& info, struct stat& st) {
    std::memset(&st, 0, sizeof st);
    st.st_dev = info.f_dev;
    st.st_ino = info.f_ino;
    // The record keeps permissions and type apart; st_mode needs both for the S_IS... tests.
    st.st_mode = static_cast<mode_t>(info.f_mode | info.f_type);
    st.st_nlink = info.f_nlink;
    st.st_uid = info.f_uid;
    st.st_gid = info.f_gid;
    st.st_rdev = info.f_rdev;
    st.st_size = info.f_size;
    // This always covers at least 512 bytes more than the size, so T_SPARSE is never true for a
    // member: 1024 bytes give 3 blocks, and 1024 > 2048 fails.
    st.st_blocks = (info.f_size + 1023) / 512;
    st.st_atim = {info.f_atime.sec, info.f_atime.nsec};
    st.st_mtim = {info.f_mtime.sec, info.f_mtime.nsec};
    st.st_ctim = {info.f_ctime.sec, info.f_ctime.nsec};
}

// Owner and group names for changed ids: the name, else the number.
void copy_back(FileInfo& info, const struct stat& st) {
    // The record is left pointing into these buffers, so they must outlive the call. The next
    // changed owner or group overwrites them.
    static char uname[33], gname[33];
    info.f_mode = static_cast<int>(st.st_mode & 07777);
    // An unchanged id keeps the name stored in the record, even if this system has another name
    // for it.
    if (st.st_uid != info.f_uid) {
        info.f_uid = st.st_uid;
        if (!uid_to_name(uname, sizeof uname, st.st_uid)) std::snprintf(uname, sizeof uname, "%u", st.st_uid);
        info.f_uname = uname;
        info.f_umaxlen = static_cast<uint32_t>(std::strlen(uname));
    }
    if (st.st_gid != info.f_gid) {
        info.f_gid = st.st_gid;
        if (!gid_to_name(gname, sizeof gname, st.st_gid)) std::snprintf(gname, sizeof gname, "%u", st.st_gid);
        info.f_gname = gname;
        info.f_gmaxlen = static_cast<uint32_t>(std::strlen(gname));
    }
}

// Primaries that need nothing but the path and do nothing.
bool path_only(const FindNode* n) {
    switch (n->token) {
    case T_NOT: return path_only(n->left);
    case T_AND: case T_OR: return path_only(n->left) && path_only(n->right);
    case T_NAME: case T_PATH: case T_PAT: case T_PPAT: case T_TRUE: case T_FALSE: return true;
    default: return false;
    }
}

// The empty stat and the fresh WalkState are placeholders. Call this only for trees that
// path_only() accepts, since those read neither.
bool path_value(const FindNode* n, const char* path) {
    struct stat unused{};
    WalkState ws;
    return eval(n, path, path, unused, ws);
}

// Certainly false, and nothing done on the way, from the path alone.
bool rejected(const FindNode* n, const char* path) {
    switch (n->token) {
    case T_AND:
        if (rejected(n->left, path)) return true;
        // The right side may decide only if the left is known to be true and without effect. Thus
        // "-name '*.c' -print" rejects "a.txt" through its left side, but "-print -name '*.c'" is
        // not rejected, as the printing must still happen.
        return path_only(n->left) && path_value(n->left, path) && rejected(n->right, path);
    case T_OR: return rejected(n->left, path) && rejected(n->right, path);
    default: return path_only(n) && !path_value(n, path);
    }
}

}  // namespace

bool find_rejects(const char* path, const WalkState& state) { return state.expr && rejected(state.expr, path); }

// The result points into path or into scratch, so both must outlive it. "a/b" gives the tail of
// path itself; "a/b/" needs a NUL after the "b" and is copied to scratch; "/" stays "/".
const char* name_of_path(const char* path, std::string& scratch) {
    std::string_view p(path);
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    size_t slash = p.size() > 1 ? p.rfind('/') : std::string_view::npos;
    if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
    if (p.data() + p.size() == path + std::strlen(path)) return p.data();
    scratch.assign(p);
    return scratch.c_str();
}

bool find_eval(const char* path, const char* name, struct stat& st, WalkState& state, const FindNode* tree) {
    if (!tree) return true;
    return eval(tree, path, name, st, state);
}

// The expression works on a stat built from the record, and copy_back() runs only after a match,
// so a member that is turned down keeps its record unchanged.
bool find_member(FileInfo& info) {
    const FindNode* tree = find_expression();
    if (!tree) return true;
    const Settings& s = settings();
    const char* name = info.f_name;
    if (!s.extraction.abs_path)
        while (*name == '/') name++;
    if (!s.extraction.allow_dotdot && has_dotdot(name)) return false;
    // Directory members are stored as "dir/"; -name and -path see "dir",
    // as they would on the disk.
    std::string_view trimmed(*name ? name : info.f_name);
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    // A name made only of slashes has nothing left after stripping, so f_name is used instead and
    // is seen as "/".
    std::string path(trimmed);
    struct stat st;
    member_stat(info, st);
    WalkState ws;
    ws.flags = find_walk_settings().flags;
    ws.expr = tree;
    // An empty string rather than null, so that link_target() does not turn to readlink() for a
    // member.
    ws.lname = info.f_lname ? info.f_lname : "";
    ws.member_flags = WALK_MEMBER_INFO;
    if (info.f_xflags & (XF_ACL_ACCESS | XF_ACL_DEFAULT)) ws.member_flags |= WALK_HAS_ACL;
    if (info.f_xflags & XF_XATTR) ws.member_flags |= WALK_HAS_XATTR;
    std::string scratch;
    if (!eval(tree, path.c_str(), name_of_path(path.c_str(), scratch), st, ws)) return false;
    copy_back(info, st);
    return true;
}

// The outputs are written only on success. "1h30m" gives 3600 + 1800 = 5400 with units, "90" gives
// 90 without; "1h30" is refused without a message.
bool parse_timespec(const char* text, int64_t* seconds, bool* has_units) {
    static const struct {
        char unit;
        int64_t factor;
    } UNITS[] = {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}, {'w', 604800}, {'y', 31536000}};
    if (!*text) return false;
    int64_t total = 0;
    bool units = false;
    const char* p = text;
    while (*p) {
        if (*p < '0' || *p > '9') {
            warn_code(-1, "Illegal character '%c' in timespec.\n", *p);
            return false;
        }
        int64_t v = 0;
        // Once v reaches INT64_MAX / 100 further digits are read but dropped. That avoids
        // overflow, and v is by then far above INT32_MAX, so the check below still refuses it.
        for (; *p >= '0' && *p <= '9'; p++)
            if (v < INT64_MAX / 100) v = v * 10 + (*p - '0');
        int64_t factor = 0;
        if (*p == '\0') {
            // A bare number counts as it is, but not after a unit.
            if (units) return false;
            factor = 1;
        } else {
            for (const auto& u : UNITS)
                if (u.unit == *p) factor = u.factor;
            if (factor == 0) {
                warn_code(-1, "Illegal character '%c' in timespec.\n", *p);
                return false;
            }
            p++;
            units = true;
        }
        // A huge count is refused before it is multiplied out.
        if (v <= INT32_MAX) total += v * factor;
        // Checking in every round keeps total within INT32_MAX before the next addition, so the
        // 64-bit sum cannot overflow even with the largest factor.
        if (v > INT32_MAX || total > INT32_MAX) {
            warn_code(-1, "Value %lld is too large for data type 'time_t'.\n",
                      static_cast<long long>(v > INT32_MAX ? v : total));
            return false;
        }
    }
    *seconds = total;
    *has_units = units;
    return true;
}

}  // namespace trov
