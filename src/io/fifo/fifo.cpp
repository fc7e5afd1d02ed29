// Setting up the FIFO, forking its tape side, and ending it.
#include "io/fifo/fifo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <csignal>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/messages.h"
#include "base/settings.h"
#include "io/buffer.h"
#include "io/buffer_state.h"
#include "io/fifo/fifo_control.h"

namespace trov {
namespace {

constexpr int64_t DEFAULT_FIFO_SIZE = 8388608;
constexpr int64_t LOWMEM_FIFO_SIZE = 1048576;
constexpr int GUARD_BYTES = 10;

FifoProcess g_fifo;

// Rounds up to a multiple of unit, which must be positive: 8388608 with unit 10240 gives 820 *
// 10240 = 8396800.
int64_t round_up(int64_t n, int64_t unit) { return (n + unit - 1) / unit * unit; }

// The control record and the volume header data, then the member starts.
int64_t control_room() { return round_up(sizeof(FifoControl), 64); }
int64_t fixed_room(int64_t member_slots) {
    return control_room() + static_cast<int64_t>(FIFO_VOLUME_DATA_ROOM) +
           member_slots * static_cast<int64_t>(sizeof(MemberStart));
}

void make_pipe(int fds[2], const char* message) {
    // Close-on-exec keeps programs started later from inheriting these ends; an inherited copy
    // would hold the pipe open and hide the partner's death.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0) fatal_code(-1, "%s", message);
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void on_exit(int code, void*) { fifo_exit(code); }

// The tape side may sit in a read or write on a stalled medium when the
// file side dies; the system tells it then. The text is made before, as a
// signal handler can only write.
char g_death_text[160];
size_t g_death_length = 0;

void on_partner_death(int) {
    FifoControl& c = fifo_ctl();
    int flags = c.flags.load(std::memory_order_acquire);
    // A parent that announced its exit is no surprise: leave quietly with its recorded code, cut
    // to the eight bits an exit status carries, or with 0.
    if (flags & FIFO_LEAVING) ::_exit((flags & FIFO_CODE_SET) ? c.exit_code.load() & 0xff : 0);
    char text[sizeof g_death_text + 16];
    std::memcpy(text, g_death_text, g_death_length);
    size_t n = g_death_length;
    char digits[8];
    int k = 0;
    // Hex digits come out lowest first and are then copied in reverse: flags 0x208 give 8, 0, 2
    // and print as 208.
    auto u = static_cast<unsigned>(flags);
    do digits[k++] = "0123456789ABCDEF"[u % 16];
    while ((u /= 16) != 0 && k < 8);
    while (k > 0) text[n++] = digits[--k];
    text[n++] = '.';
    text[n++] = '\n';
    ssize_t w = ::write(STDERR_FILENO, text, n);
    (void)w;
    ::_exit(1);
}

void watch_parent(pid_t parent) {
    int n = std::snprintf(g_death_text, sizeof g_death_text, "%s: Sync pipe read error on pid %d flags 0x",
                          program_name(), static_cast<int>(parent));
    g_death_length = n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof g_death_text - 1) : 0;
    // The handler goes in before the death signal is requested; the default action of SIGUSR2
    // would end the process without the message.
    struct sigaction sa {};
    sa.sa_handler = on_partner_death;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGUSR2, &sa, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGUSR2);
    // Gone before the request was made.
    if (::getppid() != parent) ::raise(SIGUSR2);
}

// The parent leaves the medium to the tape side.
void hand_over_archive() { release_archive(); }

// The descriptor numbers in the shared record are the same in both
// processes; each closes its own copies of the ends it does not use.
void take_roles(FifoProcess& p, const FifoControl& c) {
    // Works on local copies of the numbers, since setting the shared ones to -1 would take them
    // from the other process as well. Closing the unused ends matters: if a process kept its own
    // copy of the partner's write end, its reads would not see end of file when the partner dies.
    int get_read = c.get_pipe[0], get_write = c.get_pipe[1];
    int put_read = c.put_pipe[0], put_write = c.put_pipe[1];
    if (p.producer) {
        p.read_fd = put_read;
        p.write_fd = get_write;
        close_fd(get_read);
        close_fd(put_write);
    } else {
        p.read_fd = get_read;
        p.write_fd = put_write;
        close_fd(get_write);
        close_fd(put_read);
    }
}

// Takes FIFO_STATLOCK against a volume change. fetch_or sets the bit and reports the earlier flags
// in one atomic step, so a switch already under way is noticed. In that case the bit is given back
// before the pause, as holding it while waiting could leave both sides waiting for each other.
void hold_stats() {
    for (;;) {
        int old = fifo_ctl().flags.fetch_or(FIFO_STATLOCK, std::memory_order_acq_rel);
        if (!(old & FIFO_VOLSWITCH)) return;
        clear_fifo_flags(FIFO_STATLOCK);
        fifo_pause(100);
    }
}

bool shares_stats() {
    const FifoProcess& p = g_fifo;
    return p.started && p.producer;
}

// With -multivol the tape side must know, at a volume change, which member
// continues and where: remember where each member's data starts.
void remember_member_start(int64_t size) {
    FifoControl& c = fifo_ctl();
    if (!c.members || size <= 0) return;
    uint64_t start = c.bytes_put.load(std::memory_order_relaxed);
    uint64_t in = c.members_in.load(std::memory_order_relaxed);
    uint64_t out = c.members_out.load(std::memory_order_acquire);
    // The counters run on without being reset and the modulo picks the slot: with 16408 slots,
    // index 16410 lands in slot 2.
    auto slot = [&c](uint64_t i) -> MemberStart& { return c.members[i % static_cast<uint64_t>(c.member_slots)]; };
    // The latest entry has the same start when no byte was put since. It is corrected in place, so
    // that one position does not use two slots.
    if (in > out && slot(in - 1).start.load(std::memory_order_relaxed) == start) {
        slot(in - 1).size.store(size, std::memory_order_relaxed);
        return;
    }
    // A full table is fatal, since the next entry would overwrite a start the tape side has not
    // passed yet.
    if (in - out >= static_cast<uint64_t>(c.member_slots))
        fatal_code(-1, "Implementation botch: no room for member starts in the fifo.\n");
    slot(in).start.store(start, std::memory_order_relaxed);
    slot(in).size.store(size, std::memory_order_relaxed);
    // The release store publishes the slot: a reader that acquires the new count also sees the
    // start and size written above.
    c.members_in.store(in + 1, std::memory_order_release);
}

}  // namespace

FifoProcess& fifo_process() { return g_fifo; }

// Computes the layout without allocating anything. The default size with 10240-byte records and a
// map gives a ring of 8396800 bytes, a map of 16400 bits in 2050 bytes, and 16408 member slots.
FifoSizes fifo_sizes(int64_t requested, int record_size, bool lowmem, bool with_map, long page_size) {
    FifoSizes z;
    int64_t out_block = record_size;
    int64_t size = requested > 0 ? requested : (lowmem ? LOWMEM_FIFO_SIZE : DEFAULT_FIFO_SIZE);
    // At least two records must fit, so that half the ring, the most a side may wait for, still
    // covers a whole record.
    size = std::max(size, record_size + out_block);
    size = std::max(size, 2 * out_block);
    z.fifo_size = round_up(size, out_block);
    if (with_map) {
        z.map_bytes = (z.fifo_size / 512 + 7) / 8;
        z.member_slots = z.fifo_size / 512 + 8;
    }
    int64_t page = page_size > 0 ? page_size : 512;
    z.header_size = round_up(fixed_room(z.member_slots) + 300 + out_block + z.map_bytes, page);
    // The extra page leaves room for the guard bytes behind the ring even when the ring ends
    // exactly on a page boundary.
    z.segment_size = z.header_size + round_up(z.fifo_size, page) + page;
    return z;
}

// Must run before fifo_start, as the mapping and the descriptors reach the child through the fork.
// A second call returns at once because ctl is set.
void fifo_setup() {
    const Settings& set = settings();
    FifoProcess& p = g_fifo;
    if (!set.fifo.use_fifo || p.ctl) return;
    BufferState& s = buffer_state();
    long page = ::sysconf(_SC_PAGESIZE);
    bool with_map = creating() && set.archive.multivol;
    FifoSizes z = fifo_sizes(set.fifo.size, s.record_size, set.diagnostics.lowmem != 0, with_map, page);

    // Anonymous and shared: the child sees it at the same address after fork.
    void* mem = ::mmap(nullptr, static_cast<size_t>(z.segment_size), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        fatal_sys("mmap() of %lld bytes of shared memory for the fifo failed.\n", static_cast<long long>(z.segment_size));
    if (set.diagnostics.debug)
        print_message("shared memory allocated attached at: %p size %d\n", mem, static_cast<int>(z.segment_size));
    char* base = static_cast<char*>(mem);
    FifoControl* c = new (base) FifoControl();
    p.ctl = c;
    p.segment = base;
    p.segment_size = static_cast<size_t>(z.segment_size);
    // From here the statistics live in the segment; in ordinary memory the two processes would
    // change separate copies after the fork.
    relocate_archive_stats(&c->stats);
    c->stats.header_type = set.archive.header_type;
    p.volume_data = base + control_room();
    if (z.member_slots > 0) {
        auto* slots = reinterpret_cast<MemberStart*>(p.volume_data + FIFO_VOLUME_DATA_ROOM);
        for (int64_t i = 0; i < z.member_slots; i++) new (slots + i) MemberStart{};
        c->members = slots;
        c->member_slots = z.member_slots;
    }

    int64_t out_block = s.record_size;
    // Layout from the base: control record, volume data, member slots, spare bytes, header map,
    // one output block for moves, then the ring.
    c->ring_start = base + z.header_size;
    c->move_room = out_block;
    c->spare_header_bytes = z.header_size - out_block - fixed_room(z.member_slots);
    if (z.map_bytes > 0) {
        // The map ends where the room for one output block begins.
        char* map = c->ring_start - out_block - z.map_bytes;
        for (int64_t i = 0; i < z.map_bytes; i++) new (map + i) std::atomic<uint8_t>(0);
        c->header_map = reinterpret_cast<std::atomic<uint8_t>*>(map);
        c->header_map_bits = static_cast<int>(z.fifo_size / 512 - 1);
        c->spare_header_bytes -= z.map_bytes;
    }
    c->size.store(z.fifo_size);
    c->ring_end.store(c->ring_start + z.fifo_size);
    std::memset(c->ring_start + z.fifo_size, 'U', GUARD_BYTES);
    c->input_block_size.store(z.fifo_size);
    c->output_block_size.store(out_block);
    set_water_marks(*c);
    make_pipe(c->get_pipe, "Cannot create get pipe\n");
    make_pipe(c->put_pipe, "Cannot create put pipe\n");
    c->put_position.store(c->ring_start);
    c->get_position.store(c->ring_start);
    set_buffer_guard(c->ring_start + z.fifo_size);
}

bool fifo_start() {
    FifoProcess& p = g_fifo;
    if (!p.ctl || p.started) return false;
    FifoControl& c = *p.ctl;
    const Settings& set = settings();
    bool copy = set.derived.archive_access == ArchiveAccess::copy;
    bool writing = creating() && !copy;
    int64_t size = c.size.load();
    int64_t record = buffer_state().record_size;
    // The input block limits what the producer is offered at once, the output block what the
    // consumer gets. When writing, the tape side is thus limited to one record, say 10240 bytes,
    // while the producer may be offered the whole ring; when reading it is the other way round.
    if (copy) {
        c.input_block_size.store(size);
        c.output_block_size.store(size);
    } else if (writing) {
        c.input_block_size.store(size);
        c.output_block_size.store(record);
    } else {
        c.input_block_size.store(record);
        c.output_block_size.store(size);
        // Set before the fork: the reader must not run ahead of the first header.
        set_fifo_flags(FIFO_HOLD);
    }
    set_water_marks(c);

    // Nothing buffered may be written twice.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) fatal_code(-1, "Cannot fork.\n");
    p.started = true;
    p.copy_mode = copy;
    p.child = pid == 0;
    p.partner = p.child ? ::getppid() : pid;
    // Creating: the parent produces; reading and copy mode: the child does.
    p.producer = p.child ? !writing : writing;
    take_roles(p, c);
    add_exit_handler(on_exit, nullptr);
    if (p.child) {
        mark_fifo_child();
        watch_parent(p.partner);
        if (copy) {
            set_buffer_ops(fifo_buffer_ops());
            return true;
        }
        // Neither loop returns, so a child that is not copying does not reach the parent's code
        // below.
        if (writing) fifo_writer_loop();
        fifo_reader_loop();
    }
    if (!copy) hand_over_archive();
    set_buffer_ops(fifo_buffer_ops());
    return false;
}

bool fifo_active() { return g_fifo.ctl != nullptr; }
pid_t fifo_partner_pid() { return g_fifo.partner; }

int fifo_partner_exit_code() {
    if (!g_fifo.ctl) return 0;
    FifoControl& c = fifo_ctl();
    // The code is read only after its flag is seen, matching fifo_exit, which stores the code
    // before it sets the flag.
    return (fifo_flags() & FIFO_CODE_SET) ? c.exit_code.load(std::memory_order_acquire) : 0;
}

void* fifo_volume_data() { return g_fifo.volume_data; }

// Updates both fields under one hold of the lock, so a volume change respecting it does not
// combine the new size with the old progress. Without a separate producer process the fields are
// written directly.
void publish_member_start(int64_t size) {
    ArchiveStats& st = archive_stats();
    if (!shares_stats()) {
        st.member_size = size;
        st.member_done = 0;
        return;
    }
    hold_stats();
    st.member_size = size;
    st.member_done = 0;
    remember_member_start(size);
    clear_fifo_flags(FIFO_STATLOCK);
}

void publish_member_done(int64_t done) {
    ArchiveStats& st = archive_stats();
    if (!shares_stats()) {
        st.member_done = done;
        return;
    }
    hold_stats();
    st.member_done = done;
    clear_fifo_flags(FIFO_STATLOCK);
}

void print_fifo_statistics() {
    if (!g_fifo.ctl) return;
    FifoControl& c = fifo_ctl();
    int64_t size = c.size.load(std::memory_order_relaxed);
    warn_code(-1, "fifo had %d puts %d gets.\n", c.puts.load(), c.gets.load());
    warn_code(-1, "fifo was %d times empty and %d times full.\n", c.empty_count.load(), c.full_count.load());
    warn_code(-1, "fifo held %d bytes max, size was %d bytes\n", static_cast<int>(c.max_fill.load()),
              static_cast<int>(size));
    if (int moves = c.moves.load(); moves > 0)
        warn_code(-1, "fifo had %d moves, total of %lld moved bytes\n", moves,
                  static_cast<long long>(c.moved_bytes.load()));
    int64_t fill = ring_fill(c);
    if ((fifo_flags() & (FIFO_MEOF | FIFO_LEAVING)) && fill == 0) return;
    warn_code(-1, "fifo is %lld%% full (%luk), size %dk.\n", static_cast<long long>(size > 0 ? fill * 100 / size : 0),
              static_cast<unsigned long>(fill / 1024), static_cast<int>(size / 1024));
}

void fifo_exit(int code) {
    FifoProcess& p = g_fifo;
    // Both ends closed means this ran before, so a second pass through the exit path does nothing.
    if (!p.started || (p.read_fd < 0 && p.write_fd < 0)) return;
    FifoControl& c = fifo_ctl();
    // A run that ends well without having finished the FIFO still drains it.
    if (code == 0 && !p.child && p.producer && !(fifo_flags() & FIFO_MEOF)) fifo_finish();
    if (code != 0) {
        // The code must be in place before FIFO_CODE_SET becomes visible, or the partner could
        // read a code not yet written.
        c.exit_code.store(code, std::memory_order_relaxed);
        set_fifo_flags(FIFO_LEAVING | FIFO_CODE_SET);
    } else {
        set_fifo_flags(FIFO_LEAVING);
    }
    close_fd(p.read_fd);
    close_fd(p.write_fd);
}

// The file side ends: the tape side drains (creating) or stops (reading),
// and its end decides whether the run may still succeed.
void fifo_finish() {
    FifoProcess& p = g_fifo;
    if (!p.started) return;
    if (p.producer) fifo_end_of_data();
    // The parent waits, and only once: the child has no process to wait for here, and a partner
    // already reaped cannot be waited for again.
    if (p.child || p.partner_reaped) return;
    if (!p.producer) {
        // The reading child may be asleep waiting for space. Closing our ends gives it end of
        // file; waiting for it first could block both processes forever.
        set_fifo_flags(FIFO_LEAVING);
        close_fd(p.read_fd);
        close_fd(p.write_fd);
    }
    int status = 0;
    pid_t r;
    do r = ::waitpid(p.partner, &status, 0);
    while (r < 0 && errno == EINTR);
    p.partner_reaped = true;
    if (r < 0) return;
    if (WIFSIGNALED(status)) {
        warn_code(-1, "The fifo process %d died from signal %d.\n", static_cast<int>(p.partner), WTERMSIG(status));
        exit_with_report(1);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        // The recorded code is preferred, because the wait status keeps just eight bits: a code of
        // -1 would come back as 255.
        int code = fifo_partner_exit_code();
        exit_with_report(code != 0 ? code : WEXITSTATUS(status));
    }
}

}  // namespace trov
