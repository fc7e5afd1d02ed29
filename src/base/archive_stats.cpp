/*
 * Holds the run's statistics behind one pointer, which starts at a static record and can be moved
 * to storage the caller supplies. Users reach the record through archive_stats(); a reference
 * taken before a move still names the old record, so the move belongs before other code keeps one.
 */
#include "base/archive_stats.h"

#include <new>

namespace trov {
namespace {
ArchiveStats g_local_stats;
ArchiveStats* g_stats = &g_local_stats;
}  // namespace

volatile sig_atomic_t interrupt_count = 0;

ArchiveStats& archive_stats() { return *g_stats; }

void relocate_archive_stats(ArchiveStats* where) {
    // The caller provides memory that is large enough and aligned, and it must outlive all later
    // counting.
    ArchiveStats* fresh = new (where) ArchiveStats();
    fresh->reading = g_stats->reading.load();
    fresh->swapped = g_stats->swapped.load();
    fresh->header_type = g_stats->header_type.load();
    fresh->volume_number = g_stats->volume_number.load();
    fresh->blocking_factor = g_stats->blocking_factor.load();
    fresh->record_size = g_stats->record_size.load();
    fresh->last_record_size = g_stats->last_record_size.load();
    fresh->records = g_stats->records.load();
    fresh->partial_bytes = g_stats->partial_bytes.load();
    fresh->previous_records = g_stats->previous_records.load();
    fresh->previous_partial_bytes = g_stats->previous_partial_bytes.load();
    fresh->member_size = g_stats->member_size.load();
    fresh->member_done = g_stats->member_done.load();
    fresh->member_size_on_medium = g_stats->member_size_on_medium.load();
    fresh->member_done_on_medium = g_stats->member_done_on_medium.load();
    fresh->read_member_size = g_stats->read_member_size.load();
    fresh->read_member_done = g_stats->read_member_done.load();
    for (int i = 0; i < PROBLEM_COUNT; i++)
        fresh->problems[i].store(g_stats->problems[i].load());
    // Switched last, so archive_stats() does not hand out the new record while it is being filled.
    g_stats = fresh;
}

}  // namespace trov
