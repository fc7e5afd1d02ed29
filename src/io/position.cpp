// Block numbers, tape requests, seeking and backing up for appends.
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

namespace {

int64_t bytes_read() {
    const ArchiveStats& st = archive_stats();
    return int64_t{buffer_state().record_size} * st.records + st.partial_bytes;
}

// Takes a record that will be written again out of the statistics.
void uncount(int64_t size) {
    ArchiveStats& st = archive_stats();
    if (size == buffer_state().record_size) st.records--;
    else st.partial_bytes -= size;
}

// Steps back over `records` records of `bytes` bytes in all.
void step_back(bool tape, int records, int64_t bytes) {
    int64_t result = tape ? tape_control(tape_op_bsr(), records) : seek(-bytes, SEEK_CUR);
    if (result < 0) fatal_sys_with_report("Cannot backspace %s.\n", tape ? "tape" : "medium");
}

// No end-of-archive blocks: the new members go after the last whole block,
// which is where reading stopped. A block cut short must not be written
// after, and a tape or pipe cannot be written where it was read.
void stay_at_data_end(bool tape) {
    BufferState& s = buffer_state();
    if (s.end_seen || s.fill_count != 0 || bytes_read() % 512 != 0)
        fatal_code_with_report(-1, "Cannot update '%s': the archive ends inside a block.\n", s.archive_name);
    if (tape) fatal_code_with_report(-1, "Cannot update a tape without end of archive blocks.\n");
    if (seek(0, SEEK_CUR) < 0) fatal_sys_with_report("Cannot backspace %s.\n", "medium");
}

}  // namespace

void refuse_unseekable() {
    if (tape_control(tape_op_nop(), 1) >= 0) return;
    if (seek(0, SEEK_CUR) < 0) fatal_sys_with_report("Cannot backspace %s.\n", "medium");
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
    bool tape = tape_control(tape_op_nop(), 1) >= 0;
    if (debug) print_message(tape ? "Is a tape: BSR 1...\n" : "Is a file: lseek()\n");
    if (!s.header_mark) {
        stay_at_data_end(tape);
        return;
    }
    int64_t after = bytes_read() - s.mark_read_bytes;
    if (after == 0) {
        step_back(tape, 1, st.last_record_size);
        uncount(st.last_record_size);
        return;
    }
    // The second end block came with the next record: back over both and
    // read the one with the mark again, so that it is written back whole.
    step_back(tape, 2, after + s.mark_record_size);
    uncount(after);
    uncount(s.mark_record_size);
    s.end_seen = false;
    if (read_record(s.buffer, s.mark_record_size) != s.mark_record_size)
        fatal_code_with_report(-1, "Cannot reread the end of archive on '%s'.\n", s.archive_name);
    step_back(tape, 1, s.mark_record_size);
    uncount(s.mark_record_size);
}

namespace {

// What an append overwrites of a plain archive file: its end-of-archive
// blocks (or cpio trailer) and what follows them, and its length.
struct AppendUndo {
    bool armed = false;
    off_t mark_offset = 0;
    off_t original_size = 0;
    std::vector<char> tail;
};

AppendUndo g_undo;

// More than the end blocks and a record of padding is never needed.
constexpr off_t UNDO_TAIL_MAX = 1 << 20;

void arm_append_undo(const BufferState& s, const char* start) {
    if (s.is_remote || !s.identity.is_file || settings().archive.multivol) return;
    struct stat st;
    off_t record_start = lseek(s.fd, 0, SEEK_CUR);
    if (record_start < 0 || fstat(s.fd, &st) != 0) return;
    g_undo.mark_offset = record_start + (start - s.buffer);
    g_undo.original_size = st.st_size;
    off_t keep = std::clamp<off_t>(st.st_size - g_undo.mark_offset, 0, UNDO_TAIL_MAX);
    g_undo.tail.resize(static_cast<std::size_t>(keep));
    if (keep > 0 && pread(s.fd, g_undo.tail.data(), g_undo.tail.size(), g_undo.mark_offset) != keep) return;
    g_undo.armed = true;
}

}  // namespace

bool undo_failed_append() {
    if (!g_undo.armed) return false;
    g_undo.armed = false;
    const BufferState& s = buffer_state();
    int saved = errno;
    bool ok = ftruncate(s.fd, g_undo.original_size) == 0 &&
              pwrite(s.fd, g_undo.tail.data(), g_undo.tail.size(), g_undo.mark_offset) ==
                  static_cast<ssize_t>(g_undo.tail.size());
    if (ok) warn_code(-1, "Archive '%s' left as it was before.\n", s.archive_name);
    else warn_sys("Cannot restore the end of '%s'.\n", s.archive_name);
    errno = saved;
    return ok;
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
    arm_append_undo(s, start);
    s.position = start;
    s.fill_count = start - s.buffer;
}

void mark_end_for_update() {
    BufferState& s = buffer_state();
    s.header_mark = s.position - 512;
    s.mark_read_bytes = bytes_read();
    s.mark_record_size = archive_stats().last_record_size;
    if (settings().diagnostics.debug) {
        print_message("Blocks: %lld\n", static_cast<long long>(block_number()));
        print_message("bigptr - bigbuff: %lld %p %p %p lastsize: %ld\n",
                      static_cast<long long>(s.position - s.buffer), static_cast<void*>(s.buffer),
                      static_cast<void*>(s.position), static_cast<void*>(s.header_mark),
                      static_cast<long>(archive_stats().last_record_size));
    }
}

void forget_end_mark() { buffer_state().header_mark = nullptr; }

void note_member_start(int64_t back) {
    BufferState& s = buffer_state();
    s.member_start = s.position - back;
    s.start_read_bytes = bytes_read();
    s.start_record_size = archive_stats().last_record_size;
}

void mark_trailer_for_update() {
    BufferState& s = buffer_state();
    if (!s.member_start) return;
    s.header_mark = s.member_start;
    s.mark_read_bytes = s.start_read_bytes;
    s.mark_record_size = s.start_record_size;
}

bool end_marked() { return buffer_state().header_mark != nullptr; }

}  // namespace trov
