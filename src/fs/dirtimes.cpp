#include "fs/dirtimes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/errctl.h"
#include "base/settings.h"
#include "base/unique_fd.h"
#include "fs/beneath.h"

namespace trov {
namespace {

struct Level {
    FileTimes times{};
    bool has_times = false;
    int mode = -1;
    bool known = false;  // dev and ino were seen at registration
    dev_t dev = 0;
    ino_t ino = 0;

    bool pending() const { return has_times || mode != -1; }
};

// The directories currently open, each followed by '/'; one level per '/'.
std::string g_path;
std::vector<Level> g_levels;
Level g_dot;

std::string collapse_slashes(const char* name) {
    std::string out;
    for (const char* p = name; *p; p++)
        if (*p != '/' || out.empty() || out.back() != '/') out += *p;
    return out;
}

// The directory of level i: the buffer up to its '/' ("/" for the root).
std::string level_path(size_t i) {
    size_t pos = 0;
    for (size_t seen = 0;; pos++)
        if (g_path[pos] == '/' && seen++ == i) break;
    return pos == 0 ? std::string("/") : g_path.substr(0, pos);
}

void remember(Level& level, const std::string& path, const FileTimes* times, int mode) {
    if (times) level.times = *times, level.has_times = true;
    // Times given again later (a directory whose content spoiled them) keep
    // the final mode waiting for it.
    if (mode != -1) level.mode = mode;
    struct stat st;
    level.known = lstat_beneath(path.c_str(), st) == 0 && S_ISDIR(st.st_mode);
    level.dev = level.known ? st.st_dev : 0;
    level.ino = level.known ? st.st_ino : 0;
}

// A directory about to be finished, opened without following a link.
struct Opened {
    std::string path;
    const Level* level;
    UniqueFd fd;
    int err = 0;           // the directory cannot be opened
    bool replaced = false;  // it is no longer the directory registered
    mode_t mode_now = 0;    // its permissions when opened
};

void open_level(Opened& o) {
    const char* path = o.path.c_str();
    o.fd.reset(open_beneath(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!o.fd.valid() && errno == EACCES) o.fd.reset(open_beneath(path, O_PATH | O_DIRECTORY | O_NOFOLLOW));
    if (!o.fd.valid()) {
        o.err = errno;
        o.replaced = o.err == ELOOP || o.err == ENOTDIR || o.err == EXDEV;
        return;
    }
    struct stat st;
    if (fstat(o.fd.get(), &st) != 0) {
        o.err = errno;
        return;
    }
    o.replaced = !o.level->known || st.st_dev != o.level->dev || st.st_ino != o.level->ino;
    o.mode_now = st.st_mode & 07777;
}

// A directory's mode is changed only when it differs: a directory, unlike
// a file, keeps nothing that a change to the same mode would clear.
bool set_mode(const Opened& o, int mode) {
    if (!o.err && o.mode_now == static_cast<mode_t>(mode)) return true;
    return !o.err && set_permissions_fd(o.fd.get(), mode) == 0;
}

void apply_level(const Opened& o) {
    const char* path = o.path.c_str();
    if (o.replaced) {
        report_problem(ErrorCondition::SECURITY, path, -1,
                            "'%s' is not the directory that was extracted, skipping ...\n", path);
        return;
    }
    const Level& level = *o.level;
    if (level.mode != -1 && !set_mode(o, level.mode))
        report_problem(ErrorCondition::SETMODE, path, o.err ? o.err : errno, "Can't set permission for '%s'.\n",
                            path);
    if (level.has_times && (o.err || set_times_fd(o.fd.get(), level.times) != 0))
        report_problem(ErrorCondition::SETTIME, path, o.err ? o.err : errno, "Can't set time on '%s'.\n", path);
}

// Finishes the levels from index `from` on, shallow to deep, and drops them.
// All are opened before any is changed: a parent's final mode may close
// the way to its children.
void pop_dirs(size_t from) {
    std::vector<Opened> work;
    for (size_t i = from; i < g_levels.size(); i++) {
        if (!g_levels[i].pending()) continue;
        work.push_back(Opened{level_path(i), &g_levels[i], UniqueFd(), 0, false});
        open_level(work.back());
    }
    for (const Opened& o : work) apply_level(o);
    g_levels.resize(from);
    // Final modes may close a way that a kept directory still opens.
    if (!work.empty() && settings().derived.internal_uid != 0) forget_resolved_dirs();
}

void flush_all() {
    if (g_dot.pending()) {
        Opened dot{".", &g_dot, UniqueFd(), 0, false};
        open_level(dot);
        apply_level(dot);
    }
    g_dot = Level{};
    pop_dirs(0);
    g_path.clear();
}

}  // namespace

void dir_times(const char* name, const FileTimes* times, int mode) {
    if (name == nullptr || *name == '\0') return flush_all();
    std::string norm = collapse_slashes(name);
    if (norm == "." || norm == "./") return remember(g_dot, ".", times, mode);

    // How much of the stack the name shares; `depth` counts the levels kept.
    size_t i = 0, depth = 0;
    while (i < g_path.size() && i < norm.size() && g_path[i] == norm[i])
        if (g_path[i++] == '/') depth++;
    if (i < g_path.size() && g_path[i] == '/' && i == norm.size()) depth++, i++;
    if (i < g_path.size()) {
        pop_dirs(depth);
        g_path.resize(i);
    }
    for (size_t k = i; k < norm.size(); k++) {
        g_path += norm[k];
        if (norm[k] == '/') g_levels.emplace_back();
    }
    if (g_path.back() != '/') {
        g_path += '/';
        g_levels.emplace_back();
    }
    if (times || mode != -1) remember(g_levels.back(), level_path(g_levels.size() - 1), times, mode);
}

void dir_times_from_info(const char* name, const FileInfo& info, bool with_times, int mode) {
    FileTimes times = extracted_times(info);
    dir_times(name, with_times ? &times : nullptr, mode);
}

void dir_mode_only(const char* name, int mode) { dir_times(name, nullptr, mode); }

void flush_dir_times() { dir_times("", nullptr, -1); }

bool dir_times_pending_for(const char* member) {
    static std::string parent;  // reused: this runs for every member
    size_t end = std::strlen(member);
    while (end > 0 && member[end - 1] == '/') end--;
    while (end > 0 && member[end - 1] != '/') end--;
    parent.clear();
    for (size_t i = 0; i < end; i++)
        if (member[i] != '/' || parent.empty() || parent.back() != '/') parent += member[i];
    if (parent.empty() || parent == "./") return true;
    return g_path.compare(0, parent.size(), parent) == 0;
}

}  // namespace trov
