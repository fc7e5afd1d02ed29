// Find mode: the tree walk descends, the find expression filters, and
// every object it keeps becomes a member of its own (directories without
// their content, which the walk visits next).
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/archive_stats.h"
#include "base/errctl.h"
#include "find/find.h"
#include "fs/metadata.h"
#include "ops/create/create.h"
#include "ops/create/parts.h"

namespace trov {
namespace {

// The failures the walk hands over; true when the object is done with.
bool reported(const char* path, int type, WalkState& ws) {
    int e = errno;
    switch (type) {
    case WALK_NO_STAT:
        report_problem(ErrorCondition::STAT, path, e, "Cannot stat '%s'.\n", path);
        break;
    case WALK_DANGLING:
        // Physical walks (also -pax-H and -pax-L) keep the link itself.
        if (ws.flags & WALK_PHYSICAL) return false;
        report_problem(ErrorCondition::STAT, path, e, "Cannot follow symlink '%s'.\n", path);
        break;
    case WALK_UNREADABLE:
        if (ws.status & WALK_NO_ENTER) report_problem(ErrorCondition::OPEN, path, e, "Cannot chdir to '%s'.\n", path);
        else report_problem(ErrorCondition::OPEN, path, e, "Cannot read '%s'.\n", path);
        break;
    default:
        return false;
    }
    ws.error = 1;
    return true;
}

int walk_callback(char* path, struct stat& st, int type, WalkState& ws) {
    if (reported(path, type, ws)) return 0;
    if (ws.maxdepth >= 0 && ws.level >= ws.maxdepth) ws.status |= WALK_PRUNE;
    if (ws.mindepth >= 0 && ws.level < ws.mindepth) return 0;
    char* rel = path + ws.base;
    if (!find_eval(path, rel, st, ws, ws.expr)) return 0;
    char* name = const_cast<char*>(strip_dot_slash(path));
    FileInfo info{};
    info.f_sname = rel;
    info.f_name = name;
    if (!stat_to_info(st, info)) {
        report_problem(ErrorCondition::STAT, path, errno, "Cannot stat '%s'.\n", path);
        return 0;
    }
    create_entry(rel, name, static_cast<uint32_t>(std::strlen(name)), info, nullptr);
    return interrupt_count ? 1 : 0;
}

}  // namespace

void create_walk(const char* path) {
    begin_create();
    if (interrupt_count) return;
    // The walk does the descending.
    create_state().no_descend = 1;
    set_current_device(-1);
    const FindWalkSettings& fw = find_walk_settings();
    WalkState ws;
    ws.flags = fw.flags;
    ws.maxdepth = fw.maxdepth;
    ws.mindepth = fw.mindepth;
    ws.expr = find_expression();
    ws.rejects = find_rejects;
    const FindNode* e = ws.expr;
    ws.open_listed_dirs = !find_has_primary(e, "-exec") && !find_has_primary(e, "-exec+") && !find_has_primary(e, "-ok");
    // Pattern matching keeps its state in the expression.
    ws.lookahead = ws.open_listed_dirs && !find_has_primary(e, "-pat") && !find_has_primary(e, "-ppat");
    tree_walk(path, walk_callback, ws);
}

}  // namespace trov
