// The ring: the producer waits for space and puts, the consumer waits for
// data and gets. These are also the archive buffer's calls while the FIFO
// runs.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/messages.h"
#include "base/settings.h"
#include "io/buffer.h"
#include "io/buffer_state.h"
#include "io/fifo/fifo_control.h"

namespace trov {
namespace {

// What a side may wait for: never more than half the ring, so that one side
// can always go on while the other sleeps.
int64_t wanted(int64_t amount, int64_t block, int64_t size) {
    // With a ring of 8396800 bytes and 10240-byte blocks, a request for 20480 waits for 10240.
    // With ring-sized blocks, a request for 5000000 waits for 4198400, half the ring. The lower
    // bound of 1 makes a zero request wait for something.
    return std::max<int64_t>(1, std::min({amount, block, size / 2}));
}

void stop_if_consumer_gave_up() {
    if (!(fifo_flags() & FIFO_STOPPED)) return;
    if (settings().fifo.fifostats && !settings().diagnostics.no_statistics) print_fifo_statistics();
    exit_with(1);
}

[[noreturn]] void wrong_side(const char* what) {
    fatal_code(-1, "Implementation botch: %s on the wrong side of the fifo.\n", what);
}

// The tape side took everything before the producer's volume end.
void next_output_volume_in_ring() {
    change_volume(true);
    // The volume is changed before the flag is cleared, and the flag is cleared before the
    // wake-up: the sleeping producer looks at the flag again when woken.
    clear_fifo_flags(FIFO_NEXT_OUT);
    wake_partner('T');
}

// ------------------------------------------------------------ buffer calls

std::span<char> ring_get_block_for_reading(int64_t size) {
    if (fifo_process().producer) wrong_side("reading");
    BufferState& s = buffer_state();
    // The tape side may have found a smaller record.
    if (int r = archive_stats().record_size; r != s.record_size) s.record_size = r;
    std::span<char> data = fifo_wait_for_data(size);
    if (data.empty() && settings().archive.multivol) {
        fifo_change_input_tape();
        data = fifo_wait_for_data(size);
    }
    return data;
}

void ring_advance_reading(int64_t size) {
    // A zero must not reach fifo_get, which takes it as giving up and ends the process.
    if (size > 0) fifo_get(size);
}

std::span<char> ring_get_block_for_writing(int64_t size) {
    if (!fifo_process().producer) wrong_side("writing");
    std::span<char> room = fifo_wait_for_space(size);
    // The free run may be shorter than asked, for instance near the ring's end; the caller then
    // gets an empty span instead of a part.
    if (static_cast<int64_t>(room.size()) < size) return {};
    return room;
}

void ring_advance_writing(int64_t size) { fifo_put(size); }

// Pads the stream with zeros to a multiple of n, or of the output block when n is 0. With 25600
// bytes put and 10240-byte blocks, 5120 are left over and 5120 zeros follow; an aligned stream
// gets none.
void ring_fill_record(int n) {
    FifoControl& c = fifo_ctl();
    int64_t unit = n > 0 ? n : c.output_block_size.load(std::memory_order_relaxed);
    int64_t total = static_cast<int64_t>(c.bytes_put.load(std::memory_order_relaxed) % static_cast<uint64_t>(unit));
    int64_t pad = (unit - total) % unit;
    while (pad > 0) {
        std::span<char> room = fifo_wait_for_space(1);
        int64_t k = std::min<int64_t>(pad, static_cast<int64_t>(room.size()));
        std::memset(room.data(), 0, static_cast<size_t>(k));
        fifo_put(k);
        pad -= k;
    }
}

// Everything put is on its way to the medium already.
void ring_flush() {}

int64_t ring_fill_level() {
    int64_t fill = ring_fill(fifo_ctl());
    // Reading: what was handed out is counted as the buffer's.
    if (!fifo_process().producer) fill -= buffer_state().fill_count;
    return fill;
}

void ring_next_output_volume() {
    // Whatever end_archive puts precedes the request and so belongs to the old volume; the header
    // is written after the wait and goes to the new one.
    end_archive();
    fifo_change_output_tape();
    if (interrupt_count) exit_with(2);
    write_new_volume_header();
}

int64_t ring_transfer_size() {
    FifoControl& c = fifo_ctl();
    return fifo_process().producer ? c.input_block_size.load(std::memory_order_relaxed)
                                   : c.output_block_size.load(std::memory_order_relaxed);
}

// The entries are matched to the members of BufferOps by position, so their order must follow that
// struct.
const BufferOps g_ring_ops = {
    ring_get_block_for_reading, ring_advance_reading, ring_get_block_for_writing,
    ring_advance_writing,       ring_fill_record,     ring_flush,
    fifo_finish,                fifo_mark_header,     ring_fill_level,
    ring_next_output_volume,    ring_transfer_size,
};

}  // namespace

const BufferOps& fifo_buffer_ops() { return g_ring_ops; }

void set_water_marks(FifoControl& c) {
    int64_t size = c.size.load(std::memory_order_relaxed);
    int64_t high = size * 2 / 3;
    // Low is a third of the ring, raised to one output block and capped at high. A ring of 8396800
    // bytes with 10240-byte blocks gives high 5597866 and low 2798933; with ring-sized blocks low
    // equals high.
    int64_t low = std::min(std::max(size / 3, c.output_block_size.load(std::memory_order_relaxed)), high);
    c.high_water.store(high, std::memory_order_relaxed);
    c.low_water.store(low, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- producer

std::span<char> fifo_wait_for_space(int64_t amount) {
    FifoControl& c = fifo_ctl();
    int64_t size = c.size.load(std::memory_order_relaxed);
    int64_t want = wanted(amount, c.input_block_size.load(std::memory_order_relaxed), size);
    if (size - ring_fill(c) < want) {
        stop_if_consumer_gave_up();
        bump(c.full_count);
        // The wake-up level may be higher than the need: with 8396800 bytes and a high mark of
        // 5597866 it is 2798934 free bytes, even if the producer wants just 1. This avoids
        // switching between the processes for small amounts.
        c.producer_level.store(std::max(want, size - c.high_water.load(std::memory_order_relaxed)),
                               std::memory_order_relaxed);
        fifo_sleep_until([&c, want] {
            return (fifo_flags() & FIFO_STOPPED) || c.size.load(std::memory_order_relaxed) - ring_fill(c) >= want;
        });
        stop_if_consumer_gave_up();
        size = c.size.load(std::memory_order_relaxed);
    }
    char* put = c.put_position.load(std::memory_order_relaxed);
    // Three limits apply: the free bytes, the block size and the distance to the ring's end, so
    // the span is one contiguous run. It can exceed or fall short of the amount asked for.
    int64_t space = std::min({size - ring_fill(c), c.input_block_size.load(std::memory_order_relaxed),
                              static_cast<int64_t>(c.ring_end.load(std::memory_order_relaxed) - put)});
    return {put, static_cast<size_t>(space)};
}

void fifo_put(int64_t amount) {
    if (amount <= 0) return;
    FifoControl& c = fifo_ctl();
    bump(c.puts);
    char* p = c.put_position.load(std::memory_order_relaxed) + amount;
    // Reaching the end exactly also wraps, so the put position goes back to ring_start and the
    // next span is not empty.
    if (p >= c.ring_end.load(std::memory_order_relaxed)) p -= c.size.load(std::memory_order_relaxed);
    c.put_position.store(p, std::memory_order_relaxed);
    c.bytes_put.store(c.bytes_put.load(std::memory_order_relaxed) + static_cast<uint64_t>(amount),
                      std::memory_order_release);
    wake_consumer_if_ready(ring_fill(c));
    // With FIFO_HOLD set the tape side pauses here until the other side calls fifo_resume. The
    // sleep wakes a sleeping consumer first; otherwise the header would not be examined and both
    // would wait.
    if (fifo_flags() & FIFO_HOLD) {
        fifo_sleep_until([] { return !(fifo_flags() & FIFO_HOLD); });
        // 0: the type is not known yet.
        if (int type = c.stats.header_type; type != 0 && buffer_hooks().header_type_fixed)
            buffer_hooks().header_type_fixed(type);
    }
}

void fifo_end_of_data() {
    set_fifo_flags(FIFO_MEOF);
    wake_partner('e');
}

void fifo_change_output_tape() {
    // FIFO_NEXT_OUT also lets the consumer take less than a full block, so a short rest of the old
    // volume does not keep it asleep.
    set_fifo_flags(FIFO_NEXT_OUT);
    wake_partner('N');
    fifo_sleep_until([] { return !(fifo_flags() & FIFO_NEXT_OUT); });
}

void fifo_shrink_input_block(int size) {
    FifoProcess& p = fifo_process();
    if (!p.started || !p.child || !p.producer || p.copy_mode) return;
    FifoControl& c = fifo_ctl();
    // Cuts the ring to a multiple of the record found: 8396800 bytes with records of 7168 become
    // 1171 * 7168 = 8393728. The size must be positive, and no unread data may lie beyond the new
    // end, as it would be cut off.
    int64_t ring = c.size.load(std::memory_order_relaxed) / size * size;
    char* end = c.ring_start + ring;
    std::memset(end, 'U', 10);
    set_buffer_guard(end);
    c.input_block_size.store(size, std::memory_order_relaxed);
    c.output_block_size.store(ring, std::memory_order_relaxed);
    c.ring_end.store(end, std::memory_order_relaxed);
    c.size.store(ring, std::memory_order_relaxed);
    set_water_marks(c);
}

// ---------------------------------------------------------------- consumer

std::span<char> fifo_wait_for_data(int64_t amount) {
    FifoControl& c = fifo_ctl();
    int64_t want = 1;
    int64_t fill;
    for (;;) {
        fill = ring_fill(c);
        int flags = fifo_flags();
        if (fill == 0 && (flags & FIFO_MEOF)) return {};
        want = wanted(amount, c.output_block_size.load(std::memory_order_relaxed),
                      c.size.load(std::memory_order_relaxed));
        // After FIFO_MEOF or a requested volume change no more data comes for now, so waiting for
        // the full amount would not end; a short rest is handed out below.
        if (fill < want && !(flags & (FIFO_MEOF | FIFO_NEXT_OUT))) {
            bump(c.empty_count);
            // Wanting more than the first record means its header was seen.
            if ((flags & FIFO_HOLD) && c.bytes_put.load(std::memory_order_acquire) > 0) fifo_resume();
            // Even a request for one byte sets the level to the low water mark, so the consumer
            // resumes with a fair amount to work on.
            c.consumer_level.store(std::max(want, c.low_water.load(std::memory_order_relaxed)),
                                   std::memory_order_relaxed);
            // Held data that is not enough must bring us back to resume.
            fifo_sleep_until([&c, want] {
                int f = fifo_flags();
                return ring_fill(c) >= want || (f & (FIFO_MEOF | FIFO_NEXT_OUT)) ||
                       ((f & FIFO_HOLD) && c.bytes_put.load(std::memory_order_acquire) > 0);
            });
            continue;
        }
        if (fill == 0 && (flags & FIFO_NEXT_OUT)) {
            next_output_volume_in_ring();
            continue;
        }
        break;
    }
    if (fill > c.max_fill.load(std::memory_order_relaxed)) c.max_fill.store(fill, std::memory_order_relaxed);
    int64_t n = std::min(fill, c.output_block_size.load(std::memory_order_relaxed));
    char* get = c.get_position.load(std::memory_order_relaxed);
    char* end = c.ring_end.load(std::memory_order_relaxed);
    int64_t contiguous = end - get;
    if (contiguous < n) {
        // Example: 512 bytes lie before the end and 10240 are wanted. The 512 are copied to just
        // before ring_start, get_position moves there, and the next 9728 bytes follow directly. A
        // tail that already covers the want is handed out alone, without a copy.
        if (contiguous < want && contiguous <= c.move_room) {
            // The room before the ring takes the tail, so the data is whole.
            std::memcpy(c.ring_start - contiguous, get, static_cast<size_t>(contiguous));
            get = c.ring_start - contiguous;
            c.get_position.store(get, std::memory_order_relaxed);
            bump(c.moves);
            c.moved_bytes.store(c.moved_bytes.load(std::memory_order_relaxed) + contiguous,
                                std::memory_order_relaxed);
        } else {
            n = contiguous;
        }
    }
    if (get + n > end)
        print_message("getptr >: %p %p %d end: %p\n", static_cast<void*>(get), static_cast<void*>(get + n),
                      static_cast<int>(n), static_cast<void*>(end));
    if (!fifo_process().child) {
        BufferState& s = buffer_state();
        s.position = get;
        s.fill_count = n;
    }
    return {get, static_cast<size_t>(n)};
}

void fifo_get(int64_t amount) {
    FifoControl& c = fifo_ctl();
    // Giving up: the flag is set before the wake-up, so a producer waiting for space finds
    // FIFO_STOPPED and ends in stop_if_consumer_gave_up.
    if (amount <= 0) {
        set_fifo_flags(FIFO_STOPPED);
        wake_partner('s');
        exit_with(1);
    }
    bump(c.gets);
    char* p = c.get_position.load(std::memory_order_relaxed) + amount;
    // After a tail move the position lies before ring_start, and adding the amount brings it back:
    // offset -512 plus 10240 is 9728, with no wrap.
    if (p >= c.ring_end.load(std::memory_order_relaxed)) p -= c.size.load(std::memory_order_relaxed);
    c.get_position.store(p, std::memory_order_relaxed);
    // After this store the producer may overwrite the bytes, so the caller must be finished with
    // them.
    c.bytes_got.store(c.bytes_got.load(std::memory_order_relaxed) + static_cast<uint64_t>(amount),
                      std::memory_order_release);
    if (!fifo_process().child) {
        BufferState& s = buffer_state();
        s.position += amount;
        s.fill_count = std::max<int64_t>(0, s.fill_count - amount);
    }
    wake_producer_if_ready(ring_fill(c));
}

void fifo_resume() {
    FifoProcess& p = fifo_process();
    if (!p.started || p.producer || !(fifo_flags() & FIFO_HOLD)) return;
    clear_fifo_flags(FIFO_HOLD);
    wake_partner('S');
}

void fifo_change_input_tape() {
    // The tape side may print about the next volume: what this side listed
    // of the volume before comes first.
    if (FILE* out = settings().derived.list_stream) std::fflush(out);
    set_fifo_flags(FIFO_NEXT_IN);
    // The next volume may be requested only after the tape side has ended the current one with
    // FIFO_MEOF.
    if (!(fifo_flags() & FIFO_MEOF)) fatal_code(-1, "Implementation botch: FIFO_MEOF not set in fifo_chitape()\n");
    wake_partner('n');
    fifo_sleep_until([] { return !(fifo_flags() & FIFO_NEXT_IN); });
}

}  // namespace trov
