// The run sequence's entries into creation.
#include <cstring>

#include "base/archive_stats.h"
#include "base/messages.h"
#include "base/settings.h"
#include "fs/metadata.h"
#include "io/buffer.h"
#include "ops/create/create.h"
#include "ops/create/links.h"
#include "ops/create/parts.h"

namespace trov {
namespace {

constexpr int WALK_FOLLOW_ARGUMENTS = 0x10;  // -pax-H

}  // namespace

void begin_create() {
    // Both create_argument and create_from_list call this, so the guard lets the first call set
    // the state and keeps later arguments from resetting it.
    static bool started = false;
    if (started) return;
    started = true;
    CreateState& st = create_state();
    st.exclude_level = settings().selection.exclude_level;
    st.no_descend = settings().selection.no_descend;
}

void create_argument(const char* name) {
    begin_create();
    if (interrupt_count) return;
    set_current_device(-1);
    create(name, (settings().selection.walk_flags & WALK_FOLLOW_ARGUMENTS) != 0);
}

void create_from_list() {
    begin_create();
    create_list();
}

void finish_create() {
    // Pending groups are members with data, so they must go out before end_archive closes the
    // archive. What is still short of names is reported afterwards.
    flush_pending_links();
    end_archive();
    if (!settings().selection.no_link_report) report_missing_links();
}

}  // namespace trov
