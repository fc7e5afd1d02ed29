/*
 * Moves archive data between callers and the medium through one record-sized buffer held in a
 * single static state. Reading goes from get_block_for_reading through fill to read_record;
 * writing collects bytes until write_buffer passes a full record to write_record, which may switch
 * to a new volume. Each block handed out points into the buffer and must be followed by the
 * matching advance call, which moves position and fill_count together. setup_buffer must run
 * first, since it allocates the memory and resets state, statistics and the active table.
 */
#include "io/buffer.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/archive_stats.h"
#include "base/errctl.h"
#include "base/messages.h"
#include "base/settings.h"
#include "io/buffer_state.h"

namespace trov {
namespace {

// Room behind the buffer filled with a known pattern, so that an overrun can be noticed.
constexpr int GUARD_BYTES = 10;

BufferState g_state;
BufferHooks g_hooks;

// Ignores the requested size and hands out whatever is left of the record, so callers must cope
// with fewer bytes. A refill happens only once all bytes are consumed, and it overwrites the block
// handed out before.
std::span<char> direct_get_block_for_reading(int64_t) {
    BufferState& s = g_state;
    if (s.fill_count <= 0 && fill() <= 0) {
        if (!settings().archive.multivol || !next_input_volume()) return {};
    }
    return {s.position, static_cast<size_t>(s.fill_count)};
}

// Unchecked: size must not exceed the block last handed out.
void direct_advance_reading(int64_t size) {
    g_state.position += size;
    g_state.fill_count -= size;
}

std::span<char> direct_get_block_for_writing(int64_t size) {
    BufferState& s = g_state;
    // A full record goes out first, so room is normally a whole record again. With a 10240-byte
    // record holding 10000 bytes, a request for 512 finds only 240 free and gets an empty span;
    // nothing is written.
    if (s.fill_count >= s.record_size) write_buffer(s.fill_count);
    int64_t room = s.record_size - s.fill_count;
    if (room < size || room <= 0) return {};
    return {s.position, static_cast<size_t>(room)};
}

void direct_advance_writing(int64_t size) {
    g_state.position += size;
    g_state.fill_count += size;
}

void direct_fill_record(int n) {
    BufferState& s = g_state;
    int64_t pad;
    if (n <= 0) pad = s.fill_count > 0 ? s.record_size - s.fill_count : 0;
    else pad = (n - s.fill_count % n) % n;
    if (pad <= 0) return;
    std::memset(s.position, 0, static_cast<size_t>(pad));
    direct_advance_writing(pad);
}

// Loops because a write may take only part of the bytes; write_buffer moves the rest down and
// lowers fill_count.
void direct_flush() {
    while (g_state.fill_count > 0) write_buffer(g_state.fill_count);
}

void direct_finish() {}
void direct_mark_header(const char*) {}
int64_t direct_fill_level() { return 0; }
int64_t direct_transfer_size() { return g_state.record_size; }

const BufferOps g_direct = {
    direct_get_block_for_reading, direct_advance_reading, direct_get_block_for_writing,
    direct_advance_writing,       direct_fill_record,     direct_flush,
    direct_finish,                direct_mark_header,     direct_fill_level,
    direct_next_output_volume,    direct_transfer_size,
};

void count_transfer(int64_t n) {
    ArchiveStats& st = archive_stats();
    int64_t record = g_state.record_size;
    // A batch of whole records counts as that many records.
    if (n >= record && n % record == 0) st.records += n / record;
    else st.partial_bytes += n;
}

// An odd last byte has no partner and stays in place.
void swap_pairs(char* p, int64_t n) {
    for (int64_t i = 0; i + 1 < n; i += 2) std::swap(p[i], p[i + 1]);
}

}  // namespace

namespace detail {
const BufferOps* active_ops = &g_direct;
}

BufferState& buffer_state() { return g_state; }
BufferHooks& buffer_hooks() { return g_hooks; }
const BufferOps& direct_buffer_ops() { return g_direct; }
const BufferOps& active_buffer_ops() { return *detail::active_ops; }
void set_buffer_ops(const BufferOps& ops) { detail::active_ops = &ops; }

bool creating() {
    ArchiveAccess access = settings().derived.archive_access;
    return access == ArchiveAccess::create || access == ArchiveAccess::append;
}

// May be called again: the old memory is freed and all state is rebuilt except the start
// directory. creating() reads the derived settings, so these must be settled before.
void setup_buffer(int blocking_factor) {
    BufferState& s = g_state;
    std::free(s.allocation);
    // Opened by the first call and carried over by later ones, so it keeps naming the directory
    // where the run began. O_PATH suffices, as the descriptor only anchors openat.
    int start_dir = s.start_dir_fd >= 0 ? s.start_dir_fd : ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    s = BufferState{};
    s.start_dir_fd = start_dir;
    s.pid = ::getpid();
    s.record_size = blocking_factor * 512;
    s.archive_index = settings().archive.archive_index;
    // Writing with volume changes needs a spare half below the working buffer. A blocking factor
    // of 20 gives 10240-byte records and a 20480-byte allocation, with the working buffer at
    // offset 10240.
    bool doubled = creating() && (settings().archive.multivol || settings().archive.volume_size > 0);
    s.buffer_size = doubled ? 2 * int64_t{s.record_size} : s.record_size;
    void* mem = nullptr;
    if (posix_memalign(&mem, 4096, static_cast<size_t>(s.buffer_size + GUARD_BYTES)) != 0) {
        // posix_memalign returns its error instead of setting errno, which fatal_sys reports.
        errno = ENOMEM;
        fatal_sys("Cannot allocate memory for %s.\n", "buffer");
    }
    s.allocation = static_cast<char*>(mem);
    std::memset(s.allocation, 0, static_cast<size_t>(s.buffer_size));
    std::memset(s.allocation + s.buffer_size, 'U', GUARD_BYTES);
    s.guard = s.allocation + s.buffer_size;
    s.spare = doubled ? s.allocation : nullptr;
    s.buffer = doubled ? s.allocation + s.record_size : s.allocation;
    s.position = s.buffer;
    s.ops = &local_medium_ops();
    detail::active_ops = &g_direct;
    register_exit_report();

    ArchiveStats& st = archive_stats();
    st.reading = 0;
    // Means not yet decided; read_record adjusts the record size only while this is -1.
    st.swapped = -1;
    st.volume_number = 1;
    st.blocking_factor = blocking_factor;
    st.record_size = s.record_size;
    st.last_record_size = 0;
    st.records = st.partial_bytes = st.previous_records = st.previous_partial_bytes = 0;
    st.member_size = st.member_done = st.member_size_on_medium = st.member_done_on_medium = 0;
}

// Keeps the state, the statistics and the hook's listener in step. The buffer is not reallocated,
// so the size must not exceed the one set up, and it should be a multiple of 512 for the blocking
// factor to be exact.
void set_record_size(int size) {
    g_state.record_size = size;
    archive_stats().record_size = size;
    archive_stats().blocking_factor = size / 512;
    if (g_hooks.record_size_changed) g_hooks.record_size_changed(size);
}

namespace {
// A short read that reaches the end of a file or of a stream read until full
// is the whole rest of the medium, not a record size: not every writer pads
// its archive to a multiple of 512 bytes (cpio writers often do not).
bool ends_medium(const BufferState& s, int64_t total, int64_t size, bool repeat) {
    // If 700 bytes arrive from a plain file where 10240 were asked for, 700 is no multiple of 512,
    // so it is the tail of the file. A 1024-byte read fails this test and may set the record size.
    return total < size && total % 512 != 0 && (repeat || s.identity.is_file);
}
bool ends_archive(const BufferState& s, const char* buffer, int64_t total, int64_t size, bool repeat) {
    // The hook is also told whether this is the first read, when the piece may be a whole small
    // archive.
    return total < size && (repeat || s.identity.is_file) && g_hooks.ends_archive &&
           g_hooks.ends_archive(buffer, total, !s.size_detected);
}
// A pipe read without -B hands over what the writer wrote at once: a piece
// that splits a block would put every later header off its place.
bool splits_block(const BufferState& s, int64_t total, bool repeat) {
    return !repeat && s.size_detected && total % 512 != 0 && !s.identity.is_file && s.identity.dev == -1 &&
           s.ops == &local_medium_ops() && g_hooks.in_blocks && g_hooks.in_blocks();
}
}  // namespace

// Does one read call per record, or several when reading until full, then judges a short result
// before it is counted. The first non-empty read may shrink the record size; later ones do not.
int64_t read_record(char* buffer, int64_t size) {
    BufferState& s = g_state;
    if (s.end_seen) return 0;
    ArchiveStats& st = archive_stats();
    st.reading = 1;
    bool repeat = s.repeat_reads || settings().archive.read_full_records;
    int64_t total = 0;
    while (total < size) {
        ssize_t n = s.ops->read(s.fd, buffer + total, static_cast<size_t>(size - total));
        if (n < 0) fatal_sys_with_report("Error reading '%s'.\n", s.archive_name);
        if (n == 0) break;
        total += n;
        // On tape one read returns one record, so stopping here is what reveals its size.
        if (!repeat) break;
    }
    if (total == 0) return 0;
    if (splits_block(s, total, repeat))
        fatal_code_with_report(-1, "Read of %d bytes from '%s' ends inside a block: pipes need -B.\n",
                               static_cast<int>(total), s.archive_name);
    if (total < 512 && !ends_archive(s, buffer, total, size, repeat)) {
        warn_code(-1, "Error reading '%s' size (%d) too small.\n", s.archive_name, static_cast<int>(total));
        // The rest of the archive is lost: the run must not end as a success.
        count_problem(Problem::read_write);
        // The short piece is still returned to the caller; the next call then reports the end
        // without touching the medium.
        s.end_seen = true;
    } else if (st.swapped == -1 && !s.size_detected && !ends_medium(s, total, size, repeat)) {
        if (total % 512 != 0) fatal_code_with_report(-1, "Invalid blocksize %d bytes.\n", static_cast<int>(total));
        // If 10240 bytes were asked for and 5120 came, the record size becomes 5120 and the
        // message names 10 records. This precedes count_transfer, so the first record already
        // counts as a whole one.
        if (total < s.record_size) {
            set_record_size(static_cast<int>(total));
            warn_code(-1, "Blocksize = %ld records.\n", static_cast<long>(total / 512));
        }
    }
    s.size_detected = true;
    // Swapped here, after the checks, so callers get the bytes in corrected order.
    if (st.swapped == 1) swap_pairs(buffer, total);
    count_transfer(total);
    st.last_record_size = static_cast<int>(total);
    return total;
}

// At the end fill_count becomes 0, so the next request for a block tries to fill again.
int64_t fill() {
    BufferState& s = g_state;
    int64_t n = read_record(s.buffer, s.record_size);
    s.position = s.buffer;
    s.fill_count = n;
    return n;
}

int64_t volume_blocks() {
    const ArchiveStats& st = archive_stats();
    // With a blocking factor of 20, three records and 5120 partial bytes make 60 + 10 = 70 blocks.
    // Partial bytes are summed before the division, so two pieces of 256 bytes count as one block.
    return int64_t{st.blocking_factor} * st.records + st.partial_bytes / 512;
}

int64_t write_record(const char* buffer, int64_t size) {
    BufferState& s = g_state;
    const Settings& set = settings();
    archive_stats().reading = 0;
    // Checked before writing: with a volume size of 100 blocks and 20 per record, five records fit
    // and the sixth starts a new volume. A positive result means some of the buffer already went
    // out with the volume header; with 0 the write below goes to the new volume.
    if (set.archive.multivol && set.archive.volume_size > 0 &&
        static_cast<uint64_t>(volume_blocks()) >= set.archive.volume_size) {
        int64_t done = write_at_new_volume(buffer, size);
        if (done > 0) return done;
    }
    ssize_t n;
    if (set.archive.nullout) {
        n = static_cast<ssize_t>(size);
    } else {
        n = s.ops->write(s.fd, buffer, static_cast<size_t>(size));
        // A write that takes nothing is treated as a full medium, which also keeps callers from
        // looping forever without progress.
        if (n == 0) {
            errno = EFBIG;
            n = -1;
        }
    }
    if (n < 0) {
        // Saved at once, since the calls below can change errno and the exit needs the original
        // code.
        int code = errno;
        if (set.archive.multivol && (code == EFBIG || code == ENOSPC)) return -2;
        warn_code(code, "Error writing '%s'.\n", s.archive_name);
        // Runs before the exit, so a failed append to a plain file does not leave the old archive
        // without its end.
        undo_failed_append();
        exit_with_report(code);
    }
    count_transfer(n);
    return n;
}

// The fields are copied one after the other, not as one snapshot.
void copy_member_fields_to_medium() {
    ArchiveStats& st = archive_stats();
    st.member_size_on_medium = st.member_size.load();
    st.member_done_on_medium = st.member_done.load();
}

// On return at least the accepted bytes have left the buffer, and position points behind the rest.
// If 4096 of 10240 bytes went out, the remaining 6144 move to the start, and new data follows
// them.
void write_buffer(int64_t size) {
    BufferState& s = g_state;
    int64_t done;
    for (;;) {
        done = write_record(s.buffer, size);
        if (done != -2) break;
        // The medium is full, so the same bytes go to the next volume. If the header's record took
        // none of them, the loop writes them there as an ordinary record.
        done = write_at_new_volume(s.buffer, size);
        if (done > 0) break;
    }
    copy_member_fields_to_medium();
    int64_t rest = s.fill_count - done;
    // The two ranges can overlap, which memcpy does not allow.
    if (rest > 0 && done > 0) std::memmove(s.buffer, s.buffer + done, static_cast<size_t>(rest));
    s.fill_count = std::max<int64_t>(rest, 0);
    s.position = s.buffer + s.fill_count;
}

// On -1 the bytes found before the end are already copied and consumed, so the call cannot simply
// be repeated.
int64_t read_bytes(char* target, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        std::span<char> avail = get_block_for_reading(1);
        if (avail.empty()) return -1;
        int64_t n = std::min<int64_t>(static_cast<int64_t>(avail.size()), count - done);
        std::memcpy(target + done, avail.data(), static_cast<size_t>(n));
        advance_reading(n);
        done += n;
    }
    return done;
}

// Without an advance call, the next read sees the same bytes. The result can be below 512, and
// then only that much of target is filled.
int64_t peek_block(char* target) {
    std::span<char> avail = get_block_for_reading(512);
    if (avail.empty()) return -1;
    int64_t n = std::min<int64_t>(static_cast<int64_t>(avail.size()), 512);
    std::memcpy(target, avail.data(), static_cast<size_t>(n));
    return n;
}

void write_bytes(const char* source, int64_t count) {
    while (count > 0) {
        // Asking for a single byte accepts any free room, so data is split at record ends. With
        // 200 bytes free, a 512-byte block puts 200 into this record and 312 into the next.
        std::span<char> room = get_block_for_writing(1);
        if (room.empty()) fatal_code(-1, "Panic: no room in the archive buffer.\n");
        int64_t n = std::min<int64_t>(static_cast<int64_t>(room.size()), count);
        if (source) {
            std::memcpy(room.data(), source, static_cast<size_t>(n));
            source += n;
        } else {
            std::memset(room.data(), 0, static_cast<size_t>(n));
        }
        advance_writing(n);
        count -= n;
    }
}

// The block must hold a full 512 bytes, as no length is checked.
void write_block(const char* block) { write_bytes(block, 512); }

void end_archive() {
    // The trailer may end at an odd offset, so it is padded to a block; the alternative is already
    // two whole zero blocks.
    if (g_hooks.write_trailer && g_hooks.write_trailer()) {
        fill_record(512);
    } else {
        write_bytes(nullptr, 1024);
    }
    // With 1536 bytes in a 10240-byte record this adds 8704 zeros. It only fills the buffer, so
    // the flush has to come last.
    if (!settings().archive.partial_last_record) fill_record(0);
    flush();
}

// Covers only the bytes from position on; what was already consumed keeps its order. Records read
// later are swapped by read_record once the statistics say so.
void swap_buffered_data() { swap_pairs(g_state.position, g_state.fill_count); }

int record_size() { return g_state.record_size; }
const char* current_archive_name() { return g_state.archive_name; }
int current_archive_index() { return g_state.archive_index; }
const MediumIdentity& archive_identity() { return g_state.identity; }
int archive_descriptor() { return g_state.fd; }
bool archive_is_remote() { return g_state.is_remote; }
// Stores the address of ops, so the table must outlive its use here. The previous descriptor is
// not closed, and the caller has to deal with it.
void replace_archive_medium(int fd, const MediumOps& ops) {
    g_state.fd = fd;
    g_state.ops = &ops;
}
// Has to follow setup_buffer, which clears the flag; opening a further volume leaves it set.
void repeat_reads_until_full() { g_state.repeat_reads = true; }
void mark_fifo_child() { g_state.fifo_child = true; }
// Replaces the guard address that setup_buffer stored, so it must be called after it; ownership of
// the memory stays with the caller.
void set_buffer_guard(const char* guard) { g_state.guard = guard; }
char* buffer_start() { return g_state.buffer; }

}  // namespace trov
