// Transfer statistics and problem counters of one run. With the FIFO on the
// record lives in the shared segment so both processes count into it; the
// pointer returned by archive_stats() is switched there at start-up.
#pragma once
#include <atomic>
#include <cstdint>
#include <csignal>

namespace trov {

// Problem counters, in the order the summary prints them.
enum class Problem : int {
    stat, acl_read, open, read_write, size_changed, missing_links, name_too_long,
    file_too_big, not_dumped, xattr_read, time_set, mode_set, security_path,
    security_link, same_file, bad_acl, acl_set, xattr_set,
    count_
};
constexpr int PROBLEM_COUNT = static_cast<int>(Problem::count_);

struct ArchiveStats {
    std::atomic<int> reading = 0;
    std::atomic<int> swapped = -1;
    std::atomic<int> header_type = 0;
    std::atomic<int> volume_number = 1;
    std::atomic<int> blocking_factor = 20;
    std::atomic<int> record_size = 10240;
    std::atomic<int> last_record_size = 0;
    std::atomic<int64_t> records = 0;
    std::atomic<int64_t> partial_bytes = 0;
    std::atomic<int64_t> previous_records = 0;
    std::atomic<int64_t> previous_partial_bytes = 0;
    std::atomic<int64_t> member_size = 0;
    std::atomic<int64_t> member_done = 0;
    std::atomic<int64_t> member_size_on_medium = 0;
    std::atomic<int64_t> member_done_on_medium = 0;
    // Reading: the data of the member being read and how much of it was
    // read, for checking where the next volume continues it; size -1 when
    // it cannot be told.
    std::atomic<int64_t> read_member_size = 0;
    std::atomic<int64_t> read_member_done = 0;
    std::atomic<int> problems[PROBLEM_COUNT] = {};
    // Of the problems, those met because a file changed or vanished while
    // the tree was archived: GNU tar's command line ends with 1 for them.
    std::atomic<int> changed_files[PROBLEM_COUNT] = {};
};

ArchiveStats& archive_stats();
// Moves the record (e.g. into shared memory); the current contents are copied.
void relocate_archive_stats(ArchiveStats* where);

inline void count_problem(Problem p) {
    archive_stats().problems[static_cast<int>(p)].fetch_add(1, std::memory_order_relaxed);
}

inline void count_changed_file(Problem p) {
    archive_stats().changed_files[static_cast<int>(p)].fetch_add(1, std::memory_order_relaxed);
}

// SIGHUP/SIGINT count and error-control aborts while creating.
extern volatile sig_atomic_t interrupt_count;

}  // namespace trov
