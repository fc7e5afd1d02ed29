// The client side of the remote tape protocol: one connection per process
// to an rmt server started through the remote shell, and the requests of
// the archive medium (open, close, read, write, seek, tape control) as
// request lines and checked replies. Every call returns what the system
// call would: -1 with errno on failure. A connection that was lost stays
// lost; every later request fails with EPIPE.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "io/remote/remote_name.h"

namespace trov {

// Starts "RSH" (default "rsh") to the host, running "RMT" (default
// "/etc/rmt") there; the descriptor of the connection, or -1 (reported).
// An invalid remote user name or an unknown local user is fatal.
int rmt_connect(const RemoteName& name, int buffer_size);
// As above over a descriptor that already talks to a server (tests).
void rmt_adopt(int fd);
int rmt_open(int fd, const char* path, int oflags);
int rmt_close(int fd);
ssize_t rmt_read(int fd, char* buf, size_t count);
ssize_t rmt_write(int fd, const char* buf, size_t count);
int64_t rmt_seek(int fd, int64_t offset, int origin);
// `op` in the system's tape numbering; the server is asked first whether
// it takes the protocol's own numbers.
int rmt_tape_op(int fd, int op, int count);
// Closes this process's descriptor only: another process (the FIFO's tape
// side) goes on using the connection.
void rmt_forget(int fd);

// The open request's second line: access mode number and flags as text.
int rmt_open_mode_text(int oflags, char* out, size_t size);

// Tape numbers: the protocol's number for a system request, -1 when a
// request of 7 or below has none; larger requests without one pass as they are.
int rmt_protocol_tape_op(int op);

}  // namespace trov
