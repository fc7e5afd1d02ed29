// The archive medium: a descriptor behind a handful of calls. The local
// calls talk to files, devices and pipes; the remote tape client and tests
// supply their own table with the same shape.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace trov {

struct MediumOps {
    // Each returns what the system call would (-1 with errno on failure);
    // read and write retry when a signal interrupts them.
    ssize_t (*read)(int fd, char* buf, size_t count);
    ssize_t (*write)(int fd, const char* buf, size_t count);
    int (*close)(int fd);
    // Magnetic-tape request (MTIOCTOP); fails with ENOTTY on other media.
    int (*tape_op)(int fd, int op, int count);
    int64_t (*seek)(int fd, int64_t offset, int origin);
};

const MediumOps& local_medium_ops();

// Tape requests used by the buffer, in the system's numbering.
int tape_op_nop();
int tape_op_bsr();

// What kind of object the archive is, from fstat.
struct MediumIdentity {
    int64_t dev = 0;   // -1: pipe, socket or unknown; 0: device
    int64_t ino = 0;
    bool is_file = false;
};
MediumIdentity identify_medium(int fd);

}  // namespace trov
