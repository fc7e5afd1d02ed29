/*
 * Reads the extended attributes of one object into a list that a FileInfo points to, and sets or
 * removes attributes on extracted objects. Reading asks for the name list, appends each value and
 * name to a shared buffer, and builds the entries last. That buffer is a single static store, so
 * reading or clearing for one FileInfo invalidates the list handed to another. Lists end with an
 * entry whose name is null, and the setting side walks them up to it. POSIX ACL attributes are
 * passed over in both directions.
 */
#include "fs/xattrs.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/errctl.h"

namespace trov {
namespace {

ssize_t real_list(const char* path, char* names, size_t size) { return llistxattr(path, names, size); }
ssize_t real_get(const char* path, const char* name, void* value, size_t size) {
    return lgetxattr(path, name, value, size);
}

// Listing and reading go through this table, including the listing in drop_other_xattrs; setting
// and removing call the system directly.
XattrCalls g_calls = {real_list, real_get};

// One member's attributes: names and values packed into text, the entries
// pointing into it once everything is read.
struct Store {
    std::vector<char> names;
    std::vector<char> text;
    // Offsets instead of pointers, because text may move in memory each time it grows.
    std::vector<size_t> offsets;  // name offset, value offset, value length per entry
    std::vector<Xattr> entries;
};

Store& store() {
    static Store s;
    return s;
}

bool is_acl_attribute(const char* name) {
    return std::strcmp(name, "system.posix_acl_access") == 0 || std::strcmp(name, "system.posix_acl_default") == 0;
}

// No attributes at all, as opposed to a failure to read them.
bool unsupported(int err) { return err == ENOTSUP || err == ENODATA; }

// The name list, grown until it fits (it may grow between the calls).
bool read_names(const char* path, std::vector<char>& names, ssize_t* len) {
    // Each round asks for the size and then reads. ERANGE means the list grew in between, so the
    // size is asked again. Callers must use len, not names.size(), since the list may also have
    // shrunk.
    for (;;) {
        ssize_t need = g_calls.list(path, nullptr, 0);
        if (need < 0) return false;
        if (need == 0) {
            *len = 0;
            return true;
        }
        names.resize(static_cast<size_t>(need));
        ssize_t got = g_calls.list(path, names.data(), names.size());
        if (got >= 0) {
            *len = got;
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

// Appends the value of one attribute; false with errno on failure. An
// attribute removed meanwhile is no failure: it is just not there.
bool read_value(const char* path, const char* name, Store& s) {
    for (;;) {
        ssize_t need = g_calls.get(path, name, nullptr, 0);
        if (need < 0) return errno == ENODATA;
        size_t start = s.text.size();
        // The extra byte holds a terminating NUL that value_len does not count. For user.a with
        // value abc in an empty buffer, the value takes bytes 0 to 3 and the name starts at 4,
        // giving the offsets 4, 0, 3.
        s.text.resize(start + static_cast<size_t>(need) + 1);
        ssize_t got = g_calls.get(path, name, s.text.data() + start, static_cast<size_t>(need));
        if (got >= 0) {
            s.text.resize(start + static_cast<size_t>(got) + 1);
            s.text[start + static_cast<size_t>(got)] = '\0';
            size_t name_at = s.text.size();
            s.text.insert(s.text.end(), name, name + std::strlen(name) + 1);
            s.offsets.insert(s.offsets.end(), {name_at, start, static_cast<size_t>(got)});
            return true;
        }
        // Takes back the space reserved for this value, so a retry or a vanished attribute leaves
        // no gap.
        s.text.resize(start);
        if (errno == ENODATA) return true;
        if (errno != ERANGE) return false;
    }
}

// Runs once text has stopped growing, as the entries point straight into it. With no entries
// f_xattr is null rather than a list holding just the terminator.
void point_entries(FileInfo& info, Store& s) {
    s.entries.clear();
    for (size_t i = 0; i + 2 < s.offsets.size(); i += 3)
        s.entries.push_back(Xattr{s.text.data() + s.offsets[i], s.text.data() + s.offsets[i + 1], s.offsets[i + 2]});
    if (s.entries.empty()) {
        info.f_xattr = nullptr;
        return;
    }
    // The terminator goes in before data() is taken, since push_back may move the entries.
    s.entries.push_back(Xattr{nullptr, nullptr, 0});
    info.f_xattr = s.entries.data();
}

bool skipped(const Xattr& x, bool skip_capability) {
    return is_acl_attribute(x.name) || (skip_capability && std::strcmp(x.name, "security.capability") == 0);
}

void report_set_failure(const char* path, const char* name, int err) {
    report_problem(ErrorCondition::SETXATTR, path, err, "Cannot set extended attribute '%s' on '%s'.\n", name, path);
}

}  // namespace

void set_xattr_calls(const XattrCalls& calls) {
    g_calls.list = calls.list ? calls.list : real_list;
    g_calls.get = calls.get ? calls.get : real_get;
}

void clear_xattrs(FileInfo& info) {
    Store& s = store();
    s.text.clear();
    s.offsets.clear();
    s.entries.clear();
    info.f_xattr = nullptr;
}

bool get_xattrs(const char* path, FileInfo& info) {
    clear_xattrs(info);
    Store& s = store();
    ssize_t len = 0;
    bool ok = read_names(path, s.names, &len);
    // Kept at once, because later calls may change errno before the failure is judged below.
    int err = errno;
    for (ssize_t at = 0; ok && at < len;) {
        const char* name = s.names.data() + at;
        // Steps over the name and its NUL: for user.a and user.b, len is 14 and at goes 0, 7, 14.
        // strnlen keeps the scan within the bytes returned.
        at += static_cast<ssize_t>(strnlen(name, static_cast<size_t>(len - at))) + 1;
        if (is_acl_attribute(name)) continue;
        ok = read_value(path, name, s);
        err = errno;
    }
    point_entries(info, s);
    // The bit is only added here. stat_to_info assigns f_xflags anew, so it has to run before this
    // function.
    if (info.f_xattr) info.f_xflags |= XF_XATTR;
    if (!ok && !unsupported(err)) {
        report_problem(ErrorCondition::GETXATTR, path, err, "Cannot get extended attributes of '%s'.\n", path);
        return false;
    }
    return true;
}

// A failure does not stop the loop; the remaining attributes are still tried. Values are passed
// with their length, so they may contain NUL bytes.
int apply_xattrs(const char* path, const Xattr* list, bool skip_capability) {
    int failed = 0;
    for (const Xattr* x = list; x && x->name; x++) {
        if (skipped(*x, skip_capability)) continue;
        if (lsetxattr(path, x->name, x->value, x->value_len, 0) != 0) {
            report_set_failure(path, x->name, errno);
            failed++;
        }
    }
    return failed;
}

// Only the namespaces an archive carries for the user: the system's own
// labels are given to a fresh file as well.
bool replaceable(const char* name) {
    return std::strncmp(name, "user.", 5) == 0 || std::strncmp(name, "trusted.", 8) == 0;
}

bool listed(const Xattr* list, const char* name) {
    for (const Xattr* x = list; x && x->name; x++)
        if (std::strcmp(x->name, name) == 0) return true;
    return false;
}

int drop_other_xattrs(const char* path, const Xattr* list) {
    std::vector<char> names;
    ssize_t len = 0;
    if (!read_names(path, names, &len)) return 0;
    int failed = 0;
    for (ssize_t at = 0; at < len;) {
        const char* name = names.data() + at;
        at += static_cast<ssize_t>(strnlen(name, static_cast<size_t>(len - at))) + 1;
        // A null or empty list matches nothing, so all user and trusted attributes are then
        // removed.
        if (!replaceable(name) || listed(list, name)) continue;
        // ENODATA means the attribute is already gone, which is the result wanted.
        if (lremovexattr(path, name) != 0 && errno != ENODATA) {
            report_problem(ErrorCondition::SETXATTR, path, errno, "Cannot remove extended attribute '%s' from '%s'.\n",
                           name, path);
            failed++;
        }
    }
    return failed;
}

// The descriptor selects the object; name appears only in the failure reports.
int apply_xattrs_fd(int fd, const char* name, const Xattr* list, bool skip_capability) {
    int failed = 0;
    for (const Xattr* x = list; x && x->name; x++) {
        if (skipped(*x, skip_capability)) continue;
        if (fsetxattr(fd, x->name, x->value, x->value_len, 0) != 0) {
            report_set_failure(name, x->name, errno);
            failed++;
        }
    }
    return failed;
}

}  // namespace trov
