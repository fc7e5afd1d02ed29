// Fuzz target for header recognition and conversion: the input is an
// archive, listed with the whole reading loop (get_tcb, tcb_to_info, the
// data loop, the member lines). Runs that end the program (a bad checksum
// without -i, an archive ending inside member data) return here through an
// exit handler. The last byte of the input picks the options.
// Build and run: fuzz/run_libfuzzer.sh header [SECONDS]
#include <fcntl.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/messages.h"
#include "base/settings.h"
#include "formats/checksum.h"
#include "stream/header_stream.h"
#include "formats/names.h"
#include "formats/props.h"
#include "formats/tar/tcb_to_info.h"
#include "io/buffer.h"
#include "ops/list/list.h"

namespace {

sigjmp_buf g_back;
bool g_handler_set = false;

void back_to_fuzzer(int, void*) {
    g_handler_set = false;
    siglongjmp(g_back, 1);
}

int archive_fd() {
    static int fd = memfd_create("header_fuzz", 0);
    return fd;
}

void set_options(uint8_t flags) {
    trov::Settings& s = trov::mutable_settings();
    static const std::string name = "/proc/self/fd/" + std::to_string(archive_fd());
    s.archive_names = {name};
    s.t = 1;
    s.i = flags & 1;
    s.v = (flags >> 1) & 1;
    s.pax_ls = (flags >> 2) & 1;
    s.numeric = (flags >> 3) & 1;
    s.block_number = (flags >> 4) & 1;
    s.nowarn = (flags >> 5) & 1;
    static const int types[] = {0, 0, 0, 0, 5, 6, 7, -6};
    s.header_type = types[flags >> 5];
    static FILE* sink = std::fopen("/dev/null", "w");
    s.list_stream = sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = archive_fd();
    if (fd < 0 || size == 0 || ftruncate(fd, 0) != 0) return 0;
    if (pwrite(fd, data, size - 1, 0) != static_cast<ssize_t>(size - 1)) return 0;
    set_options(data[size - 1]);
    trov::reset_header_reader();
    trov::reset_conversion_warnings();
    trov::set_checksum_signed(false);
    trov::setup_buffer(20);
    trov::open_archive();
    if (sigsetjmp(g_back, 0) == 0) {
        if (!g_handler_set) {
            trov::add_exit_handler(back_to_fuzzer, nullptr);
            g_handler_set = true;
        }
        trov::list_archive();
    }
    trov::close_archive();
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    trov::names_init();
    return 0;
}
