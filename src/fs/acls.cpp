/*
 * Moves POSIX ACLs between files and the text form kept in archives. Reading goes through
 * get_acls, which renders each ACL with names and ids into two file-wide strings that the record
 * then points to. Writing goes through apply_acls, which has each text parsed, its names turned
 * into ids of this host, and the result checked and set, or removes an ACL the record lacks.
 * Parsing and removal need no libacl; without that library reading finds nothing and setting a
 * text is reported as unsupported.
 */
#include "fs/acls.h"

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/errctl.h"
#include "formats/filetypes.h"

#ifdef TROV_HAVE_LIBACL
#include <acl/libacl.h>
#include <sys/acl.h>
#endif

namespace trov {
namespace {

// get_acls hands out c_str() pointers into these two strings, so changing them elsewhere would
// break a record still in use.
std::string g_access;
std::string g_default;

// An unknown name and a failed lookup, such as an entry too big for buf, both give false and leave
// *id alone; entry_id then falls back to a number.
bool local_uid(const std::string& name, uint32_t* id) {
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwnam_r(name.c_str(), &pw, buf, sizeof buf, &res) != 0 || !res) return false;
    *id = pw.pw_uid;
    return true;
}

bool local_gid(const std::string& name, uint32_t* id) {
    struct group gr, *res = nullptr;
    char buf[4096];
    if (getgrnam_r(name.c_str(), &gr, buf, sizeof buf, &res) != 0 || !res) return false;
    *id = gr.gr_gid;
    return true;
}

bool parse_id(std::string_view text, uint32_t* id) {
    // Ten digits are enough for 4294967295 and keep v far from overflowing 64 bits. 9999999999
    // passes here and is refused by the range check below.
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    *id = static_cast<uint32_t>(v);
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Splits at ':' into at most five fields; the count found.
int split_fields(std::string_view entry, std::string_view* f) {
    // "user::rw-" gives three fields with an empty middle one, "user:joe:rw-:1001" gives four.
    // Five is one more than entry_to_local accepts, so surplus fields show up in the count.
    int n = 0;
    while (n < 5) {
        size_t colon = entry.find(':');
        f[n++] = entry.substr(0, colon);
        if (colon == std::string_view::npos) break;
        entry.remove_prefix(colon + 1);
    }
    return n;
}

bool valid_perms(std::string_view p) {
    if (p.empty() || p.size() > 3) return false;
    for (char c : p)
        if (c != 'r' && c != 'w' && c != 'x' && c != '-') return false;
    return true;
}

// The local id of a named entry: the name when known here, else the id
// written with it, else a numeric qualifier.
bool entry_id(bool user, std::string_view name, std::string_view id_text, bool has_id, uint32_t* id) {
    std::string n(name);
    if (user ? local_uid(n, id) : local_gid(n, id)) return true;
    // Once an id field is present it alone decides: if it is no number the entry fails, even when
    // the qualifier is numeric.
    if (has_id) return parse_id(id_text, id);
    return parse_id(name, id);
}

// Appends one entry to out. "u:joe:rw-:1001" becomes "user:1005:rw-" where joe has id 1005 here,
// and "user:1001:rw-" where joe is unknown. A false return can leave part of an entry in out, so
// the caller must discard it.
bool entry_to_local(std::string_view entry, std::string* out) {
    std::string_view f[5];
    int n = split_fields(entry, f);
    if (n < 3 || n > 4) return false;
    std::string_view tag = f[0], qual = f[1], perms = f[2];
    if (!valid_perms(perms)) return false;
    bool user = tag == "user" || tag == "u";
    bool group = tag == "group" || tag == "g";
    bool other = tag == "other" || tag == "o" || tag == "mask" || tag == "m";
    if (!user && !group && !other) return false;
    if (!out->empty()) *out += ',';
    *out += user ? "user" : group ? "group" : (tag[0] == 'm' ? "mask" : "other");
    *out += ':';
    if (!qual.empty()) {
        // Mask and other entries apply to nobody in particular and may not have a qualifier.
        if (other) return false;
        uint32_t id;
        if (!entry_id(user, qual, f[3], n == 4, &id)) return false;
        *out += std::to_string(id);
    }
    *out += ':';
    *out += perms;
    return true;
}

#ifdef TROV_HAVE_LIBACL

std::string user_name(uid_t uid) {
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &res) == 0 && res) return pw.pw_name;
    return std::to_string(uid);
}

std::string group_name(gid_t gid) {
    struct group gr, *res = nullptr;
    char buf[4096];
    if (getgrgid_r(gid, &gr, buf, sizeof buf, &res) == 0 && res) return gr.gr_name;
    return std::to_string(gid);
}

void append_perms(acl_entry_t e, std::string& out) {
    acl_permset_t ps;
    if (acl_get_permset(e, &ps) != 0) {
        out += "---";
        return;
    }
    // acl_get_perm gives 1 for a set permission, 0 for a clear one and -1 on error; an error thus
    // shows as '-'.
    out += acl_get_perm(ps, ACL_READ) == 1 ? 'r' : '-';
    out += acl_get_perm(ps, ACL_WRITE) == 1 ? 'w' : '-';
    out += acl_get_perm(ps, ACL_EXECUTE) == 1 ? 'x' : '-';
}

void append_entry(acl_entry_t e, std::string& out) {
    acl_tag_t tag;
    if (acl_get_tag_type(e, &tag) != 0) return;
    std::string id;
    if (!out.empty()) out += ',';
    switch (tag) {
    case ACL_USER_OBJ: out += "user::"; break;
    case ACL_GROUP_OBJ: out += "group::"; break;
    case ACL_MASK: out += "mask::"; break;
    case ACL_OTHER: out += "other::"; break;
    case ACL_USER:
    case ACL_GROUP: {
        void* q = acl_get_qualifier(e);
        uint32_t n = q ? *static_cast<uint32_t*>(q) : 0;
        // The qualifier is a copy allocated by libacl, so it is freed once the number is taken.
        if (q) acl_free(q);
        out += tag == ACL_USER ? "user:" + user_name(n) : "group:" + group_name(n);
        out += ':';
        // Set for named entries alone; it goes behind the permissions, as in "user:joe:rw-:1001".
        id = std::to_string(n);
        break;
    }
    default: return;
    }
    append_perms(e, out);
    if (!id.empty()) out += ':' + id;
}

std::string acl_to_trov_text(acl_t acl) {
    std::string out;
    acl_entry_t e;
    // acl_get_entry returns 1 while there are entries; both the end (0) and an error (-1) stop the
    // loop.
    for (int r = acl_get_entry(acl, ACL_FIRST_ENTRY, &e); r == 1; r = acl_get_entry(acl, ACL_NEXT_ENTRY, &e))
        append_entry(e, out);
    return out;
}

// The ACL of one kind, or false with errno (0: none worth keeping).
bool read_acl(const char* path, acl_type_t type, std::string* text) {
    text->clear();
    acl_t acl = acl_get_file(path, type);
    if (!acl) {
        // A file system or kernel without ACLs counts as having none, which get_one tells from a
        // real failure by errno being 0.
        if (errno == ENOTSUP || errno == ENOSYS) errno = 0;
        return false;
    }
    // An access ACL is trivial when the mode bits express it fully. A default ACL has no such
    // equivalent, so it is trivial only when it has no entries.
    bool trivial = type == ACL_TYPE_ACCESS ? acl_equiv_mode(acl, nullptr) == 0 : acl_entries(acl) <= 0;
    if (!trivial) *text = acl_to_trov_text(acl);
    acl_free(acl);
    return true;
}

// Leaves the field and the flag bit untouched when there is nothing to keep; get_acls has set the
// field to null before.
bool get_one(const char* path, acl_type_t type, std::string& store, const char** field, uint32_t bit,
             FileInfo& info) {
    if (!read_acl(path, type, &store)) {
        if (errno == 0) return true;
        report_problem(ErrorCondition::GETACL, path, errno, "Cannot get %s ACL of '%s'.\n",
                       type == ACL_TYPE_ACCESS ? "access" : "default", path);
        return false;
    }
    if (store.empty()) return true;
    *field = store.c_str();
    info.f_xflags |= bit;
    return true;
}

bool set_local_acl(const char* path, const std::string& local, bool is_default, const char* text) {
    acl_t acl = acl_from_text(local.c_str());
    // Named entries without a mask: the mask the system would compute.
    if (acl && acl_valid(acl) != 0) acl_calc_mask(&acl);
    // Validity is tested again because computing a mask does not cure other faults, such as a
    // missing owner entry.
    if (!acl || acl_valid(acl) != 0) {
        if (acl) acl_free(acl);
        report_problem(ErrorCondition::BADACL, path, -1, "Bad ACL '%s' for '%s'.\n", text, path);
        return false;
    }
    int r = acl_set_file(path, is_default ? ACL_TYPE_DEFAULT : ACL_TYPE_ACCESS, acl);
    // Saved at once, since acl_free may change errno before the report.
    int err = errno;
    acl_free(acl);
    if (r == 0) return true;
    report_problem(ErrorCondition::SETACL, path, err, "Cannot set %s ACL for '%s'.\n",
                   is_default ? "default" : "access", path);
    return false;
}

#endif  // TROV_HAVE_LIBACL

}  // namespace

bool acl_text_to_local(const char* text, std::string* local) {
    local->clear();
    std::string_view rest(text);
    bool any = false;
    while (!rest.empty()) {
        size_t end = rest.find_first_of(",\n");
        std::string_view entry = trim(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // Empty entries are skipped, so a trailing comma or blank line does no harm, but a text
        // with nothing else yields false.
        if (entry.empty()) continue;
        if (!entry_to_local(entry, local)) return false;
        any = true;
    }
    return any;
}

uint32_t mode_under_acl(uint32_t mode, const char* access_text) {
    std::string_view rest(access_text ? access_text : "");
    while (!rest.empty()) {
        size_t end = rest.find_first_of(",\n");
        std::string_view f[5];
        int n = split_fields(trim(rest.substr(0, end)), f);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // Skips whatever is not a well-formed mask entry. The first good one decides, and without
        // one the mode comes back unchanged.
        if (n < 3 || (f[0] != "mask" && f[0] != "m") || !f[1].empty() || !valid_perms(f[2])) continue;
        uint32_t bits = 0;
        for (char c : f[2]) bits |= c == 'r' ? 4 : c == 'w' ? 2 : c == 'x' ? 1 : 0;
        // Mode 0644 with "mask::r-x" has bits 5, which replace the group digit and give 0654.
        return (mode & ~uint32_t{070}) | bits << 3;
    }
    return mode;
}

#ifdef TROV_HAVE_LIBACL

bool acls_supported() { return true; }

bool get_acls(const char* path, FileInfo& info) {
    info.f_acl_access = nullptr;
    info.f_acl_default = nullptr;
    g_access.clear();
    g_default.clear();
    if (info.f_filetype == F_SLINK) return true;
    // Both kinds are tried even if the first fails; ok only collects the result.
    bool ok = get_one(path, ACL_TYPE_ACCESS, g_access, &info.f_acl_access, XF_ACL_ACCESS, info);
    if (info.f_filetype == F_DIR)
        ok = get_one(path, ACL_TYPE_DEFAULT, g_default, &info.f_acl_default, XF_ACL_DEFAULT, info) && ok;
    return ok;
}

// The text must not be null. Reports quote it as it came from the archive, not the converted form.
bool apply_acl_text(const char* path, const char* text, bool is_default) {
    std::string local;
    if (!acl_text_to_local(text, &local)) {
        report_problem(ErrorCondition::BADACL, path, -1, "Bad ACL '%s' for '%s'.\n", text, path);
        return false;
    }
    return set_local_acl(path, local, is_default, text);
}

#else

bool acls_supported() { return false; }

bool get_acls(const char*, FileInfo& info) {
    info.f_acl_access = nullptr;
    info.f_acl_default = nullptr;
    return true;
}

bool apply_acl_text(const char* path, const char*, bool is_default) {
    report_problem(ErrorCondition::SETACL, path, ENOTSUP, "Cannot set %s ACL for '%s'.\n",
                   is_default ? "default" : "access", path);
    return false;
}

#endif

bool drop_acl(const char* path, bool is_default) {
    const char* name = is_default ? "system.posix_acl_default" : "system.posix_acl_access";
    // An attribute that is absent, or a file system that knows none, already meets the goal. The
    // call acts on a link itself, not on its target.
    if (lremovexattr(path, name) == 0 || errno == ENODATA || errno == ENOTSUP) return true;
    report_problem(ErrorCondition::SETACL, path, errno, "Cannot set %s ACL for '%s'.\n",
                   is_default ? "default" : "access", path);
    return false;
}

bool apply_acls(const char* path, const FileInfo& info) {
    bool ok = info.f_acl_access ? apply_acl_text(path, info.f_acl_access, false) : drop_acl(path, false);
    if (info.f_filetype != F_DIR) return ok;
    // The default ACL is handled before ok is looked at, so a failed access ACL does not keep it
    // from being set or removed.
    return (info.f_acl_default ? apply_acl_text(path, info.f_acl_default, true) : drop_acl(path, true)) && ok;
}

}  // namespace trov
