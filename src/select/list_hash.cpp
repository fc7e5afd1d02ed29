#include "select/list_hash.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/alloc.h"
#include "base/messages.h"
#include "base/settings.h"

namespace trov {
namespace {

struct ListName {
    ListName* next;
    char* name;  // stored right after the node
    bool matched;
};

ListName** g_table = nullptr;
unsigned g_buckets = 0;

void free_table() {
    for (unsigned i = 0; i < g_buckets; i++) {
        for (ListName* e = g_table[i]; e;) {
            ListName* next = e->next;
            std::free(e);
            e = next;
        }
    }
    std::free(g_table);
    g_table = nullptr;
    g_buckets = 0;
}

// One record without its delimiter; false at the end of the stream. An
// over-long record is read to its end (so that no rest of it becomes a name
// of its own) and only its first LIST_NAME_MAX bytes are kept.
bool read_record(FILE* f, int delim, std::string& out, size_t& length) {
    out.clear();
    length = 0;
    int c;
    while ((c = getc(f)) != EOF && c != delim) {
        if (length++ < static_cast<size_t>(LIST_NAME_MAX)) out += static_cast<char>(c);
    }
    return c != EOF || length > 0;
}

void add_name(const std::string& name) {
    size_t len = name.size();
    ListName* e = static_cast<ListName*>(alloc_or_die(sizeof(ListName) + len + 1, "list option"));
    e->name = reinterpret_cast<char*>(e + 1);
    e->matched = false;
    std::memcpy(e->name, name.c_str(), len + 1);
    unsigned h = name_hash(name, g_buckets);
    e->next = g_table[h];
    g_table[h] = e;
}

ListName* in_table(std::string_view name) {
    if (!g_table) return nullptr;
    for (ListName* e = g_table[name_hash(name, g_buckets)]; e; e = e->next) {
        if (name == e->name) return e;
    }
    return nullptr;
}

std::string_view without_trailing_slashes(std::string_view name) {
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    return name;
}

// The member itself or, unless -D, a directory above it.
bool selects_as_argument(std::string_view name, bool descend) {
    name = without_trailing_slashes(name);
    for (;;) {
        if (ListName* e = in_table(name)) {
            e->matched = true;
            return true;
        }
        size_t slash = name.rfind('/');
        if (!descend || slash == std::string_view::npos || slash == 0) return false;
        name = without_trailing_slashes(name.substr(0, slash));
    }
}

}  // namespace

unsigned name_hash(std::string_view name, unsigned buckets) {
    unsigned h = 0;
    for (size_t i = 0; i < name.size(); i++) h ^= static_cast<unsigned>(static_cast<unsigned char>(name[i])) << (i % 8);
    return h % buckets;
}

void list_hash_build(FILE* stream, int buckets, const SelectionSettings& opts) {
    free_table();
    g_buckets = buckets > 0 ? static_cast<unsigned>(buckets) : 1;
    g_table = static_cast<ListName**>(alloc_or_die(g_buckets * sizeof(ListName*), "list option"));
    for (unsigned i = 0; i < g_buckets; i++) g_table[i] = nullptr;
    int delim = opts.read0 ? '\0' : '\n';
    std::string name;
    size_t length;
    while (read_record(stream, delim, name, length)) {
        if (length >= static_cast<size_t>(LIST_NAME_MAX)) {
            warn_code(-1, "%s: Name too long (%zu > %d).\n", name.c_str(), length, LIST_NAME_MAX);
            continue;
        }
        // A name ends at its first NUL, as everywhere else.
        name.resize(std::strlen(name.c_str()));
        if (opts.list_as_arguments) name.resize(without_trailing_slashes(name).size());
        if (name.empty()) continue;
        add_name(name);
    }
}

bool list_hash_lookup(const char* name) {
    const SelectionSettings& s = settings().selection;
    if (s.list_as_arguments) return selects_as_argument(name, !s.no_descend);
    return (in_table(name) != nullptr) != (s.invert_patterns != 0);
}

bool list_hash_unmatched(bool report) {
    bool any = false;
    for (unsigned i = 0; i < g_buckets; i++) {
        for (const ListName* e = g_table[i]; e; e = e->next) {
            if (e->matched) continue;
            any = true;
            if (report) warn_code(-1, "'%s' did not match\n", e->name);
        }
    }
    return any;
}

}  // namespace trov
