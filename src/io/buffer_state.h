// Private state of the archive buffer, shared by its source files only.
#pragma once
#include <cstdint>
#include <sys/time.h>
#include <sys/types.h>

#include "io/medium.h"

namespace trov {

struct BufferState {
    char* allocation = nullptr;  // own memory: buffer (and spare half) + guard
    char* buffer = nullptr;      // working buffer
    char* spare = nullptr;       // lower half of a doubled buffer
    int64_t buffer_size = 0;     // bytes before the guard
    const char* guard = nullptr;
    int record_size = 0;

    char* position = nullptr;  // next byte to hand out or to fill
    int64_t fill_count = 0;    // reading: not yet handed out; writing: not yet written
    bool end_seen = false;
    bool size_detected = false;  // the record size may shrink only once
    char* header_mark = nullptr;
    int64_t mark_read_bytes = 0;  // bytes read from the volume when the mark was set
    int mark_record_size = 0;     // size of the record that holds the mark
    // The last header that is no block (cpio) began here; it becomes the
    // mark when it turns out to be the trailer.
    char* member_start = nullptr;
    int64_t start_read_bytes = 0;
    int start_record_size = 0;
    bool in_volume_change = false;

    int fd = -1;
    const MediumOps* ops = nullptr;
    bool is_remote = false;
    bool is_stdio = false;
    bool repeat_reads = false;  // -B, or standard input
    MediumIdentity identity;
    int archive_index = 0;
    const char* archive_name = "-";
    // Where the run started: later volumes with relative names are opened,
    // and the volume script runs, there even after a C= change.
    int start_dir_fd = -1;

    bool opened_once = false;
    bool fifo_child = false;
    pid_t pid = 0;
    struct timeval start_time {};
    struct timeval stop_time {};
    int64_t last_block_number = 0;
};

BufferState& buffer_state();

// The archive is being written: created, or appended to by -u and -r.
bool creating();
void set_record_size(int size);
void copy_member_fields_to_medium();
// The statistics, printed also by the FIFO child during a volume change.
void print_statistics_as(bool main_process);
void write_new_volume_header();

}  // namespace trov
