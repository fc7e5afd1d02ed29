// The tape side of the FIFO: the reader and writer loops of the child, the
// header map and the volume changes it performs.
#include <algorithm>
#include <cstring>

#include "base/messages.h"
#include "base/settings.h"
#include "io/buffer.h"
#include "io/buffer_state.h"
#include "io/fifo/fifo_control.h"

namespace trov {
namespace {

constexpr int64_t BLOCK = 512;

[[noreturn]] void end_tape_side() {
    close_archive();
    exit_with(0);
}

// The file side said it leaves: no point in going on.
void stop_if_partner_leaves() {
    if (fifo_flags() & FIFO_LEAVING) partner_gone(0, true);
}

MemberStart& member_slot(FifoControl& c, uint64_t i) {
    return c.members[i % static_cast<uint64_t>(c.member_slots)];
}

// Keeps, as the oldest entry, the last member that started at or before
// `written` bytes of the stream.
void drop_passed_members(uint64_t written) {
    FifoControl& c = fifo_ctl();
    if (!c.members) return;
    uint64_t out = c.members_out.load(std::memory_order_relaxed);
    uint64_t in = c.members_in.load(std::memory_order_acquire);
    while (in - out >= 2 && member_slot(c, out + 1).start.load(std::memory_order_relaxed) <= written) out++;
    c.members_out.store(out, std::memory_order_release);
}

// The member fields "on medium" describe the member cut at `written`.
void member_at(uint64_t written) {
    FifoControl& c = fifo_ctl();
    ArchiveStats& st = archive_stats();
    st.member_size_on_medium = 0;
    st.member_done_on_medium = 0;
    if (!c.members) return;
    drop_passed_members(written);
    uint64_t out = c.members_out.load(std::memory_order_relaxed);
    if (c.members_in.load(std::memory_order_acquire) == out) return;
    MemberStart& m = member_slot(c, out);
    uint64_t start = m.start.load(std::memory_order_relaxed);
    int64_t size = m.size.load(std::memory_order_relaxed);
    if (start > written || written - start >= static_cast<uint64_t>(size)) return;
    st.member_size_on_medium = size;
    st.member_done_on_medium = static_cast<int64_t>(written - start);
}

void clear_header_marks(uint64_t at, int64_t count) {
    FifoControl& c = fifo_ctl();
    if (!c.header_map || count <= 0) return;
    uint64_t size = static_cast<uint64_t>(c.size.load(std::memory_order_relaxed));
    for (uint64_t pos = at / BLOCK * BLOCK; pos < at + static_cast<uint64_t>(count); pos += BLOCK) {
        uint64_t bit = (pos % size) / BLOCK;
        c.header_map[bit >> 3].fetch_and(static_cast<uint8_t>(~(1u << (bit & 7))), std::memory_order_relaxed);
    }
}

void release_volume_switch() {
    FifoProcess& p = fifo_process();
    if (!p.holding_volswitch) return;
    p.holding_volswitch = false;
    clear_fifo_flags(FIFO_VOLSWITCH);
}

// One record, with volume changes at the end of a medium, as the archive
// buffer writes its own.
int64_t write_one_record(char* data, int64_t n) {
    int64_t done;
    for (;;) {
        done = write_record(data, n);
        release_volume_switch();
        if (done != -2) break;
        done = write_at_new_volume(data, n);
        release_volume_switch();
        if (done > 0) break;
    }
    return done;
}

// The new volume is empty: the consumer sees the end it already saw.
bool no_next_volume() {
    clear_fifo_flags(FIFO_NEXT_IN);
    wake_partner('t');
    return false;
}

// Reading with -multivol after the end of a medium: wait until the consumer
// asks for the next volume, mount it, and put its data after the volume's
// own headers.
bool read_next_volume() {
    FifoControl& c = fifo_ctl();
    fifo_sleep_until([] { return (fifo_flags() & (FIFO_NEXT_IN | FIFO_LEAVING)) != 0; });
    stop_if_partner_leaves();
    BufferHooks& hooks = buffer_hooks();
    std::span<char> room;
    int64_t n = 0;
    int64_t skip = 0;
    for (bool next = true;; next = false) {
        change_volume(next);
        if (interrupt_count) exit_with(2);
        room = fifo_wait_for_space(c.input_block_size.load(std::memory_order_relaxed));
        n = read_record(room.data(), static_cast<int64_t>(room.size()));
        if (n <= 0) return no_next_volume();
        skip = 0;
        if (!hooks.check_volume ||
            hooks.check_volume(room.data(), n, archive_stats().volume_number, &skip))
            break;
    }
    int64_t drop = skip * BLOCK;
    while (drop >= n) {
        drop -= n;
        n = read_record(room.data(), static_cast<int64_t>(room.size()));
        if (n <= 0) return no_next_volume();
    }
    if (drop > 0) std::memmove(room.data(), room.data() + drop, static_cast<size_t>(n - drop));
    clear_fifo_flags(FIFO_MEOF | FIFO_NEXT_IN);
    wake_partner('t');
    fifo_put(n - drop);
    return true;
}

}  // namespace

void fifo_reader_loop() {
    FifoControl& c = fifo_ctl();
    for (;;) {
        for (;;) {
            stop_if_partner_leaves();
            std::span<char> room = fifo_wait_for_space(c.input_block_size.load(std::memory_order_relaxed));
            int64_t n = read_record(room.data(), static_cast<int64_t>(room.size()));
            if (n <= 0) break;
            fifo_put(n);
        }
        fifo_end_of_data();
        if (!settings().archive.multivol || !read_next_volume()) break;
    }
    end_tape_side();
}

// Records only matter on tapes: a plain file takes what the ring holds in
// whole records with one write, the same bytes in far fewer calls.
bool writes_in_batches() {
    const Settings& set = settings();
    const BufferState& s = buffer_state();
    return s.ops == &local_medium_ops() && s.identity.is_file && !set.archive.multivol &&
           set.archive.volume_size == 0 && !set.archive.nullout;
}

std::span<char> widen_to_whole_records(std::span<char> data, int64_t record) {
    constexpr int64_t BATCH_MAX = 1 << 20;
    FifoControl& c = fifo_ctl();
    if (static_cast<int64_t>(data.size()) != record) return data;
    char* get = c.get_position.load(std::memory_order_relaxed);
    int64_t contiguous = std::min(ring_fill(c), c.ring_end.load(std::memory_order_relaxed) - get);
    int64_t limit = std::min(BATCH_MAX, c.size.load(std::memory_order_relaxed) / 2);
    int64_t n = std::min(contiguous, limit) / record * record;
    return n > record ? std::span<char>(data.data(), static_cast<size_t>(n)) : data;
}

void fifo_writer_loop() {
    FifoControl& c = fifo_ctl();
    bool batches = writes_in_batches();
    for (;;) {
        stop_if_partner_leaves();
        int64_t record = c.output_block_size.load(std::memory_order_relaxed);
        std::span<char> data = fifo_wait_for_data(record);
        if (data.empty()) break;
        if (batches) data = widen_to_whole_records(data, record);
        uint64_t at = c.bytes_got.load(std::memory_order_relaxed);
        int64_t done = write_one_record(data.data(), static_cast<int64_t>(data.size()));
        clear_header_marks(at, done);
        fifo_get(done);
        drop_passed_members(at + static_cast<uint64_t>(std::max<int64_t>(done, 0)));
    }
    end_tape_side();
}

void fifo_mark_header(const char* position) {
    FifoControl& c = fifo_ctl();
    if (!c.header_map) return;
    int64_t offset = position - c.ring_start;
    if (offset < 0 || offset >= c.size.load(std::memory_order_relaxed)) return;
    if (offset % BLOCK != 0) {
        warn_code(-1, "TCB offset not mudulo 512.\n");
        return;
    }
    int bit = static_cast<int>(offset / BLOCK);
    auto mask = static_cast<uint8_t>(1u << (bit & 7));
    if (c.header_map[bit >> 3].fetch_or(mask, std::memory_order_relaxed) & mask)
        warn_code(-1, "Bit %d is already set.\n", bit);
}

// Writing, at a new volume: the member fields are taken while the producer
// keeps away from them; they describe the member cut at the write position.
void fifo_volume_switch(bool begin) {
    FifoProcess& p = fifo_process();
    if (!p.started || !p.child || p.producer || !begin) return;
    set_fifo_flags(FIFO_VOLSWITCH);
    p.holding_volswitch = true;
    while (fifo_flags() & FIFO_STATLOCK) fifo_pause(100);
    member_at(fifo_ctl().bytes_got.load(std::memory_order_relaxed));
}

}  // namespace trov
