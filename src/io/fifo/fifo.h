// The FIFO: a second process moves data between the archive medium and a
// ring in shared memory, so that the medium keeps streaming while the other
// process works on files. When creating, the parent puts archive data into
// the ring and the child writes the medium; when reading, the child reads
// the medium and the parent takes the data. Both wake each other with
// one-byte messages over two socket pairs.
//
// Start-up: fifo_setup() right after setup_buffer(), fifo_start() after the
// archive was opened and the format layer initialised. From then on the
// buffer calls of io/buffer.h run through the ring.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace trov {

// Flag bits of the control record.
constexpr int FIFO_MEOF = 0x0008;       // the producer has put its last byte
constexpr int FIFO_STOPPED = 0x0010;    // the consumer gave up
constexpr int FIFO_LEAVING = 0x0020;    // a side is exiting through the exit path
constexpr int FIFO_CODE_SET = 0x0040;   // the exit code field is valid
constexpr int FIFO_HOLD = 0x0200;       // reading: wait until the first header was examined
constexpr int FIFO_NEXT_IN = 0x0400;    // the consumer asked for the next input volume
constexpr int FIFO_NEXT_OUT = 0x0800;   // the producer asked for the next output volume
constexpr int FIFO_VOLSWITCH = 0x1000;  // a volume change is writing the new volume's headers
constexpr int FIFO_STATLOCK = 0x2000;   // the producer is updating the member fields

// Room kept in the shared segment for the volume header data, so that both
// processes see the current volume's header values.
constexpr size_t FIFO_VOLUME_DATA_ROOM = 65536;

struct FifoSizes {
    int64_t fifo_size = 0;     // bytes in the ring
    int64_t header_size = 0;   // bytes before the ring
    int64_t segment_size = 0;  // the whole shared mapping
    int64_t map_bytes = 0;     // header map (creating with -multivol)
    int64_t member_slots = 0;  // member starts kept for continuation headers
};

// The sizes for a requested FIFO size (0: the default), a record size and
// the page size; with_map when creating with -multivol.
FifoSizes fifo_sizes(int64_t requested, int record_size, bool lowmem, bool with_map, long page_size);

// Creates the shared segment and the two socket pairs, when the FIFO is on
// (settings().fifo). The statistics record moves into the segment.
void fifo_setup();
// Forks the tape-side process. Returns in the parent (false). The tape side
// never returns, except in copy mode, where the child returns true and runs
// the create side into the ring.
bool fifo_start();

// True between fifo_setup() and the end of the run.
bool fifo_active();
// Process id of the other side, 0 before the fork.
pid_t fifo_partner_pid();
// The exit code the partner recorded when it failed, else 0.
int fifo_partner_exit_code();

// Reading: the first header was examined (byte order and header type are in
// the statistics); the tape side may read on. Harmless when not needed.
void fifo_resume();

// The member fields of the statistics, as the creating side publishes them
// while it stores a file's data: start with its size, then the bytes done.
// With the FIFO they are changed under FIFO_STATLOCK; with -multivol the
// start is remembered so that a volume change knows which member continues.
void publish_member_start(int64_t size);
void publish_member_done(int64_t done);

// The volume header data in the segment (FIFO_VOLUME_DATA_ROOM bytes), or
// nullptr without the FIFO.
void* fifo_volume_data();

void print_fifo_statistics();
// The exit routine: tells the partner that this side ends (with a code when
// it failed) and closes this side's ends of the socket pairs.
void fifo_exit(int code);

}  // namespace trov
