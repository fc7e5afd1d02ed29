// The FIFO control record and the process-local FIFO state, shared by the
// FIFO's source files only.
//
// Everything one process writes and the other reads is a lock-free atomic:
// a plain field changed by one process can be seen torn, late or out of
// order by the other. Data in the ring is published by the release store of
// bytes_put and handed back by the release store of bytes_got.
#pragma once
#include <atomic>
#include <cstdint>
#include <span>
#include <sys/types.h>

#include "base/archive_stats.h"
#include "io/fifo/fifo.h"

namespace trov {

static_assert(std::atomic<int64_t>::is_always_lock_free);
static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<uint8_t>::is_always_lock_free);
static_assert(std::atomic<char*>::is_always_lock_free);

// Where a member's data starts in the stream of bytes put, and its size.
struct MemberStart {
    std::atomic<uint64_t> start;
    std::atomic<int64_t> size;
};

struct FifoControl {
    std::atomic<char*> put_position{nullptr};
    std::atomic<char*> get_position{nullptr};
    char* ring_start = nullptr;  // fixed after set-up
    std::atomic<char*> ring_end{nullptr};
    std::atomic<int64_t> size{0};
    std::atomic<int64_t> input_block_size{0};
    std::atomic<int64_t> output_block_size{0};
    int64_t move_room = 0;  // bytes reserved before the ring for a wrap-around move
    int64_t spare_header_bytes = 0;
    // Running totals of the stream; their difference is the fill.
    std::atomic<uint64_t> bytes_put{0};
    std::atomic<uint64_t> bytes_got{0};
    std::atomic<uint8_t> producer_waiting{0};
    std::atomic<uint8_t> consumer_waiting{0};
    // What a sleeper needs before a wake-up is worth sending.
    std::atomic<int64_t> producer_level{0};  // free bytes
    std::atomic<int64_t> consumer_level{0};  // filled bytes
    std::atomic<int64_t> high_water{0};
    std::atomic<int64_t> low_water{0};
    std::atomic<int> flags{0};
    std::atomic<int> exit_code{0};
    int get_pipe[2] = {-1, -1};  // read end, write end: wakes the consumer
    int put_pipe[2] = {-1, -1};  // read end, write end: wakes the producer
    std::atomic<int> puts{0}, gets{0};
    std::atomic<int> empty_count{0}, full_count{0};
    std::atomic<int64_t> max_fill{0};
    std::atomic<int> moves{0};
    std::atomic<int64_t> moved_bytes{0};
    ArchiveStats stats;
    std::atomic<uint8_t>* header_map = nullptr;
    int header_map_bits = 0;
    MemberStart* members = nullptr;
    int64_t member_slots = 0;
    std::atomic<uint64_t> members_in{0};   // written by the producer
    std::atomic<uint64_t> members_out{0};  // written by the tape side
};

// This process's part in the FIFO.
struct FifoProcess {
    FifoControl* ctl = nullptr;
    char* segment = nullptr;
    size_t segment_size = 0;
    char* volume_data = nullptr;
    bool started = false;
    bool child = false;
    bool producer = false;  // puts data into the ring
    bool copy_mode = false;
    pid_t partner = 0;
    bool partner_reaped = false;
    int read_fd = -1;   // our pipe's read end
    int write_fd = -1;  // the partner's pipe's write end
    bool holding_volswitch = false;
};

FifoProcess& fifo_process();
inline FifoControl& fifo_ctl() { return *fifo_process().ctl; }

inline int64_t ring_fill(const FifoControl& c) {
    return static_cast<int64_t>(c.bytes_put.load(std::memory_order_acquire) -
                                c.bytes_got.load(std::memory_order_acquire));
}
inline int fifo_flags() { return fifo_ctl().flags.load(std::memory_order_acquire); }
inline void set_fifo_flags(int bits) { fifo_ctl().flags.fetch_or(bits, std::memory_order_acq_rel); }
inline void clear_fifo_flags(int bits) { fifo_ctl().flags.fetch_and(~bits, std::memory_order_acq_rel); }
// Counters with one writer each need no read-modify-write.
inline void bump(std::atomic<int>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// ---------------------------------------------------------- synchronisation

// Sleeps on this side's pipe until ready() holds. The waiting byte is set,
// then the condition looked at again: a partner that changes the state
// either sees the byte and sends, or changed it before that look. The
// partner is woken first when it sleeps too, so the two never wait on each
// other. A partner gone while the condition does not hold ends the process.
void fifo_sleep_until(bool (*ready)(const void*), const void* arg);
template <class F>
void fifo_sleep_until(const F& ready) {
    fifo_sleep_until([](const void* p) { return static_cast<bool>((*static_cast<const F*>(p))()); }, &ready);
}
// Waits up to the given time, ending the process when the partner is gone.
void fifo_pause(int milliseconds);
// Wakes the partner with msg when it sleeps.
void wake_partner(char msg);
// Wakes the partner when it sleeps and the level it waits for is reached.
void wake_consumer_if_ready(int64_t fill);
void wake_producer_if_ready(int64_t fill);
// The partner went away unexpectedly: report (unless it said so) and exit with the report.
[[noreturn]] void partner_gone(int error, bool reading);

// ------------------------------------------------------------------ ring

std::span<char> fifo_wait_for_space(int64_t amount);
void fifo_put(int64_t amount);
std::span<char> fifo_wait_for_data(int64_t amount);
void fifo_get(int64_t amount);
void fifo_end_of_data();
void fifo_change_input_tape();
void fifo_change_output_tape();
void fifo_shrink_input_block(int size);
void set_water_marks(FifoControl& c);
const struct BufferOps& fifo_buffer_ops();

// ------------------------------------------------------------- tape side

[[noreturn]] void fifo_reader_loop();
[[noreturn]] void fifo_writer_loop();
void fifo_mark_header(const char* position);
void fifo_volume_switch(bool begin);
void fifo_finish();

}  // namespace trov
