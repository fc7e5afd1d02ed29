// Creating from the names of a list= or pkglist= file.
#include <pwd.h>
#include <grp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/alloc.h"
#include "base/archive_stats.h"
#include "base/dirs.h"
#include "base/errctl.h"
#include "base/messages.h"
#include "base/settings.h"
#include "fs/metadata.h"
#include "ops/create/create.h"
#include "ops/create/parts.h"

namespace trov {
namespace {

PkgOverrides g_overrides;

// Half as much again as the longest name: longer lines are cut here, and
// still reported with their whole length.
constexpr size_t LINE_BUFFER = MAX_NAME_LEN + MAX_NAME_LEN / 2 + 1;

// One record up to delim (or the end); false at the end of input. *len is
// the record's full length, of which at most size - 1 bytes are kept.
bool read_record(FILE* f, int delim, char* buf, size_t size, size_t* len) {
    size_t n = 0;
    int c;
    bool any = false;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        if (c == delim) break;
        if (n + 1 < size) buf[n] = static_cast<char>(c);
        n++;
    }
    buf[n < size ? n : size - 1] = '\0';
    *len = n;
    return any;
}

// "name mode user group"; false when the line is to be skipped.
bool parse_pkg_line(char* line, PkgOverrides& o) {
    o = PkgOverrides{};
    char* p = std::strchr(line, ' ');
    if (!p) return true;
    *p++ = '\0';
    if (*p == '?') {
        p++;
    } else {
        char* end;
        long mode = std::strtol(p, &end, 8);
        if (end == p || mode < 0 || mode > 07777) end = p;
        else o.mode = static_cast<int>(mode);
        p = end;
    }
    if (*p != ' ') {
        warn_code(-1, "%s: illegal mode\n", line);
        return false;
    }
    char* user = ++p;
    p = std::strchr(p, ' ');
    if (!p) {
        warn_code(-1, "%s: illegal uid\n", line);
        o = PkgOverrides{};
        return false;
    }
    *p++ = '\0';
    char* group = p;
    if (char* blank = std::strchr(group, ' ')) *blank = '\0';
    if (std::strcmp(user, "?") != 0)
        if (const struct passwd* pw = getpwnam(user)) o.uid = pw->pw_uid;
    if (std::strcmp(group, "?") != 0 && *group)
        if (const struct group* gr = getgrnam(group)) o.gid = gr->gr_gid;
    return true;
}

// GNU tar takes "-C dir", "-Cdir" and "--directory=dir" lines of a list
// as options (not with --null): the names after them are in that
// directory, a relative one taken from the one before.
const char* directory_line(const char* line) {
    const Settings& s = settings();
    if (s.personality != Personality::gnutar || s.selection.read0 || line[0] != '-') return nullptr;
    const char* dir = nullptr;
    if (std::strncmp(line, "-C", 2) == 0) dir = line + 2;
    else if (std::strncmp(line, "--directory=", 12) == 0) dir = line + 12;
    else if (std::strncmp(line, "--directory ", 12) == 0) dir = line + 11;
    else return nullptr;
    while (*dir == ' ') dir++;
    return *dir ? dir : nullptr;
}

}  // namespace

PkgOverrides& pkglist_overrides() { return g_overrides; }

void create_list() {
    const Settings& s = settings();
    bool std_in = std::strcmp(s.selection.list_file, "-") == 0;
    FILE* f = std_in ? stdin : std::fopen(s.selection.list_file, "r");
    if (!f) fatal_sys("Cannot open '%s'.\n", s.selection.list_file);
    char* name = static_cast<char*>(alloc_or_die(LINE_BUFFER, "name buffer"));
    int delim = s.selection.read0 ? '\0' : '\n';
    size_t len;
    while (read_record(f, delim, name, LINE_BUFFER, &len)) {
        if (len == 0) continue;
        PkgOverrides o;
        if (s.selection.is_pkglist && !parse_pkg_line(name, o)) continue;
        if (s.selection.is_pkglist) len = std::strlen(name);
        if (len >= MAX_NAME_LEN) {
            report_problem(ErrorCondition::NAMETOOLONG, name, -1, "%s: Name too long (%d >= %d).\n", name,
                           static_cast<int>(len), static_cast<int>(MAX_NAME_LEN));
            continue;
        }
        if (interrupt_count) break;
        if (const char* dir = directory_line(name)) {
            if (dochdir(dir, false)) continue;
            // The names after it would be taken from the wrong directory.
            count_found_problem(ErrorCondition::OPEN, dir);
            break;
        }
        set_current_device(-1);
        g_overrides = o;
        create(name, false);
        g_overrides = PkgOverrides{};
    }
    std::free(name);
    if (!std_in) std::fclose(f);
}

}  // namespace trov
