/*
 * Speaks the rmt protocol over the one connection held in g_conn. Public calls check the
 * descriptor with usable, send a request line through send_request, with the data behind it for a
 * write, and let status_of turn the reply into a result or errno. A failed send or a reply that
 * breaks the protocol marks the connection lost, because later replies could no longer be matched
 * to their requests. rmt_adopt has to come first, and a successful rmt_open sets the position that
 * learn_seek_order and later seeks work from.
 */
#include "io/remote/rmt_client.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "base/messages.h"
#include "base/settings.h"
#include "io/remote/rmt_reply.h"

namespace trov {
namespace {

constexpr size_t REQUEST_MAX = 80;
constexpr size_t OPEN_REQUEST_MAX = 4176;
constexpr int MAX_ERRNO = 4095;

// Servers disagree on the order of the seek request's two numbers: some
// read the offset first, as the request was first defined, others the origin.
enum class SeekOrder { unknown, offset_first, origin_first };

struct Connection {
    int fd = -1;
    bool lost = false;
    ReplyReader reader;
    int64_t position = 0;  // since the open, while reads, writes and seeks tell it
    bool position_known = false;
    SeekOrder order = SeekOrder::unknown;
};
Connection g_conn;

bool debug() { return settings().diagnostics.debug != 0; }

ssize_t socket_read(int fd, char* buf, size_t count) { return ::read(fd, buf, count); }

int mark_lost() {
    if (debug()) print_message("Lost connection to remote host ??\n");
    g_conn.lost = true;
    // An end of stream sets no errno, so EPIPE stands in for it. send_all, read_status and
    // rmt_read clear errno beforehand to keep a stale value from being reported.
    if (errno == 0) errno = EPIPE;
    return -1;
}

bool usable(int fd) {
    if (fd < 0 || fd != g_conn.fd) {
        errno = EBADF;
        return false;
    }
    if (g_conn.lost) {
        errno = EPIPE;
        return false;
    }
    return true;
}

// The whole of the pieces, or the connection is lost. No SIGPIPE: a
// server that went away shows as EPIPE.
bool send_all(struct iovec* iov, int count) {
    errno = 0;
    while (count > 0) {
        struct msghdr msg {};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = ::sendmsg(g_conn.fd, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            mark_lost();
            return false;
        }
        auto done = static_cast<size_t>(n);
        // Skips the pieces that went out whole and moves into the one sent in part. With "W1000\n"
        // and 1000 data bytes, 506 bytes sent finish the 6-byte line and leave the data at offset
        // 500 with 500 to go. The ">=" also drops an empty piece, as after "W0\n"; sending that
        // alone would return 0 and count as a lost connection.
        while (count > 0 && done >= iov->iov_len) {
            done -= iov->iov_len;
            iov++;
            count--;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + done;
            iov->iov_len -= done;
        }
    }
    return true;
}

bool send_request(const char* request, size_t length, const char* data = nullptr, size_t data_length = 0) {
    // The casts are needed because iovec has no const form; sendmsg only reads the pieces.
    struct iovec iov[2] = {{const_cast<char*>(request), length}, {const_cast<char*>(data), data_length}};
    return send_all(iov, data ? 2 : 1);
}

int64_t protocol_error(const Reply& reply) {
    if (debug()) {
        if (reply.kind == ReplyKind::too_long) print_message("Protocol error (in rmtgetline).\n");
        else print_message("Protocol error (got %s).\n", reply.line);
    }
    errno = EPROTO;
    return mark_lost();
}

// The status of the request just sent: the number of an "A" reply, or -1
// with errno from an "E" or "F" reply or for a broken connection.
int64_t status_of(const Reply& reply, const char* request_name) {
    switch (reply.kind) {
    case ReplyKind::success:
        // Results are counts and offsets; a failure comes as "E" or "F".
        if (reply.value < 0) return protocol_error(reply);
        return reply.value;
    case ReplyKind::error:
    case ReplyKind::fatal_error: {
        // A number outside 1 to 4095 becomes EIO, so "E0" still leaves a nonzero errno and the
        // narrowing to int cannot overflow.
        int number = reply.value > 0 && reply.value <= MAX_ERRNO ? static_cast<int>(reply.value) : EIO;
        if (reply.kind == ReplyKind::fatal_error) {
            if (debug()) print_message("Lost connection to remote host ??\n");
            // This call still reports the server's number; later ones fail with EPIPE in usable.
            g_conn.lost = true;
        }
        if (debug())
            warn_code(number, "Remote status(%s): %lld '%s'.\n", request_name, static_cast<long long>(reply.value),
                      reply.text);
        errno = number;
        return -1;
    }
    case ReplyKind::lost:
        return mark_lost();
    default:
        return protocol_error(reply);
    }
}

int64_t read_status(const char* request_name) {
    errno = 0;
    return status_of(read_reply(g_conn.reader), request_name);
}

// A short request and its status.
int64_t simple_request(const char* request_name, const char* fmt, long long a, long long b) {
    char request[REQUEST_MAX];
    int n = std::snprintf(request, sizeof request, fmt, a, b);
    // snprintf returns the length it wanted, so this catches a request that was cut short and
    // would lack its final newline.
    if (n < 0 || static_cast<size_t>(n) >= sizeof request) {
        errno = EINVAL;
        return -1;
    }
    if (!send_request(request, static_cast<size_t>(n))) return -1;
    return read_status(request_name);
}

int64_t ioctl_request(int op, int count) { return simple_request("ioctl", "I%lld\n%lld\n", op, count); }

int64_t seek_request(int64_t offset, int origin) {
    if (g_conn.order == SeekOrder::origin_first) return simple_request("seek", "L%lld\n%lld\n", origin, offset);
    return simple_request("seek", "L%lld\n%lld\n", offset, origin);
}

// A server that reads the origin first seeks 1000 bytes past the end and
// is put back; one that reads the offset first refuses origin 1000.
bool learn_seek_order() {
    // The probe below moves the file position, so without a known place to return to it is skipped
    // and the offset goes first.
    if (!g_conn.position_known) {
        g_conn.order = SeekOrder::offset_first;
        return true;
    }
    g_conn.order = SeekOrder::origin_first;
    // Goes out as "L2\n1000\n", SEEK_END being 2: origin 2 with offset 1000 to one kind of server,
    // offset 2 with the invalid origin 1000 to the other.
    if (seek_request(1000, SEEK_END) < 0) {
        g_conn.order = SeekOrder::offset_first;
        // A refusal settles the order, but a connection that broke during the probe does not.
        return !g_conn.lost;
    }
    // The server has to confirm the old position exactly, or the caller's seek is not attempted.
    return seek_request(g_conn.position, SEEK_SET) == g_conn.position;
}

void advance(ssize_t n) {
    if (n > 0) g_conn.position += n;
}

}  // namespace

void rmt_adopt(int fd) {
    // Starting from a fresh Connection clears the lost flag, leftover reply bytes and the seek
    // order learned from an earlier server. An earlier descriptor is not closed here; that is
    // rmt_forget's part.
    g_conn = Connection{};
    g_conn.fd = fd;
    g_conn.reader.fd = fd;
    g_conn.reader.read = socket_read;
}

void rmt_forget(int fd) {
    if (fd < 0 || fd != g_conn.fd) return;
    ::close(fd);
    g_conn = Connection{};
}

int rmt_open_mode_text(int oflags, char* out, size_t size) {
    static const char* const access[] = {"O_RDONLY", "O_WRONLY", "O_RDWR", "Cannot Happen"};
    static const struct {
        int flag;
        const char* text;
    } flags[] = {{O_NDELAY, "|O_NDELAY"}, {O_APPEND, "|O_APPEND"}, {O_SYNC, "|O_SYNC"},
                 {O_NONBLOCK, "|O_NONBLOCK"}, {O_CREAT, "|O_CREAT"}, {O_TRUNC, "|O_TRUNC"},
                 {O_EXCL, "|O_EXCL"}, {O_NOCTTY, "|O_NOCTTY"}};
    int mode = oflags & O_ACCMODE;
    std::string text = access[mode];
    // The whole mask is compared because a flag can have several bits, as O_SYNC does on Linux.
    // O_WRONLY|O_CREAT|O_TRUNC comes out as "1 O_WRONLY|O_CREAT|O_TRUNC".
    for (const auto& f : flags)
        if ((oflags & f.flag) == f.flag) text += f.text;
    // With the mode digit, the space and the terminator this stays within the 100 bytes rmt_open
    // provides.
    if (text.size() > 79) text.resize(79);
    return std::snprintf(out, size, "%d %s", mode, text.c_str());
}

int rmt_open(int fd, const char* path, int oflags) {
    if (!usable(fd)) return -1;
    // A newline would end the request early and start another.
    if (std::strchr(path, '\n')) {
        errno = EINVAL;
        return -1;
    }
    char mode[100];
    rmt_open_mode_text(oflags, mode, sizeof mode);
    char request[OPEN_REQUEST_MAX];
    int n = std::snprintf(request, sizeof request, "O%s\n%s\n", path, mode);
    // A path that does not fit is refused, since a shortened request would lose its mode line or
    // name another file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof request) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (!send_request(request, static_cast<size_t>(n))) return -1;
    int64_t status = read_status("open");
    if (status < 0) return -1;
    g_conn.position = 0;
    g_conn.position_known = true;
    // The result is ignored: a server that refuses this request still has the file open, and a
    // connection lost here shows at the next call.
    ioctl_request(-1, 0);
    return 0;
}

int rmt_close(int fd) {
    if (!usable(fd)) return -1;
    // Forgotten before the request goes out, so it stays unknown even if the close fails.
    g_conn.position_known = false;
    if (!send_request("C\n", 2)) return -1;
    return read_status("close") < 0 ? -1 : 0;
}

ssize_t rmt_read(int fd, char* buf, size_t count) {
    if (!usable(fd)) return -1;
    char request[REQUEST_MAX];
    int n = std::snprintf(request, sizeof request, "R%zu\n", count);
    if (!send_request(request, static_cast<size_t>(n))) return -1;
    errno = 0;
    Reply reply = read_data_reply(g_conn.reader, buf, count);
    if (reply.kind == ReplyKind::too_much) {
        warn_code(-1, "rmtread: expected response size %zu, got %lld\n", count, static_cast<long long>(reply.value));
        warn_code(-1, "This means the remote rmt daemon is not compatible.\n");
        // The announced data is still unread in the stream and would be taken for the next reply,
        // so the connection is given up.
        errno = EPROTO;
        return mark_lost();
    }
    int64_t got = status_of(reply, "read");
    if (got < 0) return -1;
    // Advances by what the server delivered, which may be less than count.
    advance(static_cast<ssize_t>(got));
    return static_cast<ssize_t>(got);
}

ssize_t rmt_write(int fd, const char* buf, size_t count) {
    if (!usable(fd)) return -1;
    char request[REQUEST_MAX];
    int n = std::snprintf(request, sizeof request, "W%zu\n", count);
    if (!send_request(request, static_cast<size_t>(n), buf, count)) return -1;
    int64_t written = read_status("write");
    if (written < 0) return -1;
    // More than was sent cannot have been written.
    if (static_cast<uint64_t>(written) > count) {
        errno = EPROTO;
        return mark_lost();
    }
    advance(static_cast<ssize_t>(written));
    return static_cast<ssize_t>(written);
}

int64_t rmt_seek(int fd, int64_t offset, int origin) {
    if (!usable(fd)) return -1;
    if (origin < 0 || origin > 2) {
        errno = EINVAL;
        return -1;
    }
    // Runs for the first seek on a connection; the order is kept for the later ones.
    if (g_conn.order == SeekOrder::unknown && !learn_seek_order()) return -1;
    int64_t result = seek_request(offset, origin);
    // After a failed seek the position is treated as unknown.
    g_conn.position_known = result >= 0;
    if (result >= 0) g_conn.position = result;
    return result;
}

int rmt_tape_op(int fd, int op, int count) {
    if (!usable(fd)) return -1;
    // Request -1 is itself the question, so it is not asked twice. Unless the answer is 1, op goes
    // out in the system's numbering.
    if (op != -1 && ioctl_request(-1, 0) == 1 && op >= 0) {
        op = rmt_protocol_tape_op(op);
        if (op < 0) {
            errno = EINVAL;
            return -1;
        }
    }
    // The question above may have broken the connection, and nothing more may be sent on it then.
    if (g_conn.lost) return mark_lost();
    int64_t status = ioctl_request(op, count);
    if (status < 0) return -1;
    // The tape moved: offsets since the open no longer tell where it is.
    if (op != -1) g_conn.position_known = false;
    // Clamped to fit the int result: 3000000000 is returned as 2147483647.
    return status > INT32_MAX ? INT32_MAX : static_cast<int>(status);
}

}  // namespace trov
