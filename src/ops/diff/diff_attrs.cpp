#include "ops/diff/diff_attrs.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs/acls.h"

namespace trov {
namespace {

// Some writers also keep the ACLs among the attributes; they are compared
// as ACLs.
bool is_acl_attribute(const char* name) { return std::strncmp(name, "system.posix_acl_", 17) == 0; }

using Attribute = std::pair<std::string_view, std::string_view>;

// Writers store the attributes in an order of their own.
std::vector<Attribute> sorted_attributes(const Xattr* list) {
    std::vector<Attribute> out;
    for (; list && list->name; list++)
        if (!is_acl_attribute(list->name)) out.emplace_back(list->name, std::string_view(list->value, list->value_len));
    std::sort(out.begin(), out.end());
    return out;
}

// The entries in local form (ids, not names), sorted: writers differ in
// order, separators and in naming by id or by name. An access ACL of the
// three base entries only is what the permission bits say, and counts as
// none.
bool acl_entries(const char* text, bool access, std::vector<std::string>* out) {
    out->clear();
    if (!text) return true;
    std::string local;
    if (!acl_text_to_local(text, &local)) return false;
    bool extended = false;
    for (std::string_view rest(local); !rest.empty();) {
        std::string_view entry = rest.substr(0, rest.find(','));
        rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
        if (!(entry.starts_with("user::") || entry.starts_with("group::") || entry.starts_with("other::")))
            extended = true;
        out->emplace_back(entry);
    }
    if (access && !extended) out->clear();
    std::sort(out->begin(), out->end());
    return true;
}

bool one_acl_differs(const char* a, const char* b, bool access) {
    std::vector<std::string> x, y;
    if (!acl_entries(a, access, &x) || !acl_entries(b, access, &y))
        return (a == nullptr) != (b == nullptr) || (a && std::strcmp(a, b) != 0);
    return x != y;
}

}  // namespace

bool xattrs_differ(const Xattr* archived, const Xattr* disk) {
    return sorted_attributes(archived) != sorted_attributes(disk);
}

bool acls_differ(const FileInfo& archived, const FileInfo& disk) {
    return one_acl_differs(archived.f_acl_access, disk.f_acl_access, true) ||
           one_acl_differs(archived.f_acl_default, disk.f_acl_default, false);
}

}  // namespace trov
