// Sleeping and waking across the two FIFO processes.
//
// Each side sleeps by reading one byte from its own socket, after setting
// its waiting byte. A message is sent only by the side that takes the
// waiting byte from 1 to 0, so every message sent is read by the sleeper it
// was meant for, and nothing piles up. Whether a sleeper goes on is decided
// by the shared state, never by the byte it read.
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/messages.h"
#include "io/buffer.h"
#include "io/fifo/fifo_control.h"

namespace trov {
namespace {

struct Side {
    std::atomic<uint8_t>* mine;
    std::atomic<uint8_t>* partners;
    char kick;
};

Side this_side() {
    FifoControl& c = fifo_ctl();
    if (fifo_process().producer) return {&c.producer_waiting, &c.consumer_waiting, 'd'};
    return {&c.consumer_waiting, &c.producer_waiting, 's'};
}

// 1: a byte; 0: the partner's end is closed; -1: an error (errno).
int read_byte(int fd, char* c) {
    for (;;) {
        ssize_t n = ::read(fd, c, 1);
        if (n == 1) return 1;
        if (n == 0) return 0;
        // A socket closed with unread bytes in it reports a reset.
        if (errno == ECONNRESET) return 0;
        if (errno != EINTR) return -1;
    }
}

bool send_byte(int fd, char c) {
    for (;;) {
        ssize_t n = ::send(fd, &c, 1, MSG_NOSIGNAL);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Sends when this side took the partner's waiting byte.
void wake(const Side& s, char msg, bool (*worth_it)(const FifoControl&, int64_t), int64_t fill) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (s.partners->load(std::memory_order_acquire) == 0) return;
    if (worth_it && !worth_it(fifo_ctl(), fill)) return;
    if (s.partners->exchange(0, std::memory_order_acq_rel) != 1) return;
    FifoProcess& p = fifo_process();
    if (p.write_fd < 0) return;
    if (!send_byte(p.write_fd, msg)) partner_gone(errno, false);
}

bool consumer_wants(const FifoControl& c, int64_t fill) {
    if (c.flags.load(std::memory_order_acquire) & FIFO_HOLD) return true;
    return fill >= c.consumer_level.load(std::memory_order_relaxed);
}

bool producer_wants(const FifoControl& c, int64_t fill) {
    return c.size.load(std::memory_order_relaxed) - fill >= c.producer_level.load(std::memory_order_relaxed);
}

}  // namespace

void wake_partner(char msg) { wake(this_side(), msg, nullptr, 0); }
void wake_consumer_if_ready(int64_t fill) { wake(this_side(), 'd', consumer_wants, fill); }
void wake_producer_if_ready(int64_t fill) { wake(this_side(), 's', producer_wants, fill); }

void fifo_sleep_until(bool (*ready)(const void*), const void* arg) {
    Side s = this_side();
    FifoProcess& p = fifo_process();
    while (!ready(arg)) {
        s.mine->store(1, std::memory_order_seq_cst);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (ready(arg)) {
            if (s.mine->exchange(0, std::memory_order_acq_rel) == 1) return;
            // The partner took the byte: its message is on the way.
        } else {
            wake(s, s.kick, nullptr, 0);
        }
        char c;
        int r = p.read_fd >= 0 ? read_byte(p.read_fd, &c) : 0;
        if (r <= 0) {
            int error = r < 0 ? errno : 0;
            s.mine->store(0, std::memory_order_relaxed);
            if (ready(arg)) return;
            partner_gone(error, true);
        }
    }
}

void fifo_pause(int milliseconds) {
    FifoProcess& p = fifo_process();
    if (p.read_fd < 0) return;
    struct pollfd pfd {p.read_fd, POLLIN, 0};
    int r;
    do r = ::poll(&pfd, 1, milliseconds);
    while (r < 0 && errno == EINTR);
    if (r <= 0) return;
    // Nobody sends to a side that does not sleep: this is the end.
    char c;
    if (read_byte(p.read_fd, &c) <= 0) partner_gone(0, true);
}

void partner_gone(int error, bool reading) {
    FifoProcess& p = fifo_process();
    // Reported here: the parent's death signal must not report it again.
    if (p.child) ::signal(SIGUSR2, SIG_IGN);
    FifoControl& c = fifo_ctl();
    int flags = c.flags.load(std::memory_order_acquire);
    bool code_set = flags & FIFO_CODE_SET;
    // The tape side ends quietly when the file side said it leaves; the file
    // side only when the tape side left a code (and its own message).
    bool told = p.child ? (flags & FIFO_LEAVING) != 0 : code_set;
    if (!told) {
        int code = error > 0 ? error : -1;
        if (reading)
            warn_code(code, "Sync pipe read error on pid %d flags 0x%X.\n", static_cast<int>(p.partner), flags);
        else
            warn_code(code, "Sync pipe write error on pid %d flags 0x%X.\n", static_cast<int>(p.partner), flags);
    }
    int code = 1;
    if (code_set) code = c.exit_code.load(std::memory_order_acquire);
    else if (told) code = 0;
    exit_with_report(code);
}

}  // namespace trov
