// Block numbers, tape requests, seeking and backing up for appends.
#include <cerrno>
#include <unistd.h>

#include "base/archive_stats.h"
#include "base/messages.h"
#include "base/settings.h"
#include "io/buffer.h"
#include "io/buffer_state.h"

namespace trov {
namespace {

bool null_creation() {
    const Settings& set = settings();
    return set.archive.nullout && set.derived.archive_access == ArchiveAccess::create;
}

}  // namespace

int64_t block_number() {
    BufferState& s = buffer_state();
    const ArchiveStats& st = archive_stats();
    int64_t fifo = active_buffer_ops().fill_level() / 512;
    int64_t blocks = int64_t{st.blocking_factor} * st.records;
    if (st.reading)
        blocks += (st.partial_bytes - s.fill_count - 512) / 512 - fifo;
    else
        blocks += (s.fill_count + st.partial_bytes) / 512 + fifo;
    if (settings().diagnostics.debug)
        print_message("tblocks: %lld blocks: %lld blocksize: %ld parts: %lld bigcnt: %ld fifo_cnt: %ld\n",
                      static_cast<long long>(blocks), static_cast<long long>(st.records),
                      static_cast<long>(st.record_size), static_cast<long long>(st.partial_bytes),
                      static_cast<long>(s.fill_count), static_cast<long>(fifo * 512));
    s.last_block_number = blocks;
    return blocks;
}

int tape_control(int op, int count) {
    if (null_creation()) return 0;
    BufferState& s = buffer_state();
    return s.ops->tape_op(s.fd, op, count);
}

int64_t seek(int64_t offset, int origin) {
    if (null_creation()) return 0;
    BufferState& s = buffer_state();
    return s.ops->seek(s.fd, offset, origin);
}

void back_up() {
    BufferState& s = buffer_state();
    ArchiveStats& st = archive_stats();
    bool debug = settings().diagnostics.debug;
    if (debug) {
        print_message("Blocks: %lld\n", static_cast<long long>(block_number()));
        long long pos = s.ops->seek(s.fd, 0, SEEK_CUR);
        print_message("filepos: %lld seeking to: %lld bigsize: %d\n", pos, pos - st.last_record_size,
                      static_cast<int>(s.buffer_size));
    }
    const char* kind;
    int64_t result;
    if (tape_control(tape_op_nop(), 1) >= 0) {
        if (debug) print_message("Is a tape: BSR 1...\n");
        kind = "tape";
        result = tape_control(tape_op_bsr(), 1);
    } else {
        if (debug) print_message("Is a file: lseek()\n");
        kind = "medium";
        result = seek(-int64_t{st.last_record_size}, SEEK_CUR);
    }
    if (result < 0) fatal_sys_with_report("Cannot backspace %s.\n", kind);
    if (st.last_record_size == s.record_size) st.records--;
    else st.partial_bytes -= st.last_record_size;
}

void prepare_update() {
    BufferState& s = buffer_state();
    if (&active_buffer_ops() != &direct_buffer_ops()) {
        // errno may be stale or 0 here; a refusal must not exit with 0.
        if (errno) fatal_sys("Cannot update tape with FIFO.\n");
        fatal_code(-1, "Cannot update tape with FIFO.\n");
    }
    // From here on the buffer is written, so block numbers count that way.
    archive_stats().reading = 0;
    char* start = s.header_mark ? s.header_mark : s.buffer;
    s.position = start;
    s.fill_count = start - s.buffer;
}

void mark_end_for_update() {
    BufferState& s = buffer_state();
    s.header_mark = s.position - 512;
    if (settings().diagnostics.debug) {
        print_message("Blocks: %lld\n", static_cast<long long>(block_number()));
        print_message("bigptr - bigbuff: %lld %p %p %p lastsize: %ld\n",
                      static_cast<long long>(s.position - s.buffer), static_cast<void*>(s.buffer),
                      static_cast<void*>(s.position), static_cast<void*>(s.header_mark),
                      static_cast<long>(archive_stats().last_record_size));
    }
}

}  // namespace trov
