// What the targets share: the program ends a run with exit(), which an
// exit handler turns into a jump back to the target, and an archive held
// in memory that the run opens by a path.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstddef>

#include "base/messages.h"

namespace exit_trap {

inline std::jmp_buf point;
inline bool armed = false;  // between setjmp and the end of the run
inline bool handler_set = false;

// Running takes the handler off the list.
inline void come_back(int, void*) {
    handler_set = false;
    if (armed) std::longjmp(point, 1);
}

inline void add_handler() {
    if (!handler_set) handler_set = trov::add_exit_handler(come_back, nullptr) == 0;
}

inline int input_fd() {
    static int fd = memfd_create("fuzz_input", 0);
    return fd;
}

inline bool put_input(const char* data, size_t size) {
    int fd = input_fd();
    if (fd < 0 || ftruncate(fd, 0) != 0) return false;
    for (size_t done = 0; done < size;) {
        ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace exit_trap
