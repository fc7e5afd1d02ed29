#include "select/member_select.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "select/list_hash.h"

namespace trov {
namespace {

std::vector<std::string> g_arguments;

std::string_view without_trailing_slashes(std::string_view s) {
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    return s;
}

bool equal_or_beneath(std::string_view name, std::string_view arg) {
    if (name.size() < arg.size() || name.compare(0, arg.size(), arg) != 0) return false;
    return name.size() == arg.size() || name[arg.size()] == '/' || arg.back() == '/';
}

}  // namespace

void add_selection_argument(const char* name) { g_arguments.emplace_back(without_trailing_slashes(name)); }

bool selection_arguments_given() { return !g_arguments.empty(); }

bool member_selected(const char* name) {
    if (settings().selection.list_file) return list_hash_lookup(name);
    if (g_arguments.empty()) return true;
    std::string_view member = without_trailing_slashes(name);
    for (const std::string& arg : g_arguments)
        if (equal_or_beneath(member, arg)) return true;
    return false;
}

void clear_selection() { g_arguments.clear(); }

}  // namespace trov
