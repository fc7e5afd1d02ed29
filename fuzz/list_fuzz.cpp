// Fuzz target for the whole listing path: the input is an archive that
// `trov -t -v` lists as a plain file, through the archive buffer, the
// header stream, the codecs (tar, pax, cpio, sparse maps, volume headers)
// and the member lines. The program's exits (a fatal error, the end of a
// damaged archive) come back here through an exit handler, so that one run
// can list input after input. The last byte of the input picks the
// options, and whether the members are read as an extraction reads them
// instead: the input is first checked as a continuation volume would be,
// and the sparse maps (old layout, extension records, GNU.sparse records,
// the map at the start of the data) are read before the data is skipped.
// Checksums are hard to hit by mutation: one option seals every block of
// a tar input first, so that damage behind them is reached too.
// Built with clang and -fsanitize=fuzzer it is a libFuzzer target
// (fuzz/run_libfuzzer.sh list [SECONDS]); built with TROV_FUZZ_STANDALONE
// it carries its own driver that feeds generated archives for a given time.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/archive_stats.h"
#include "base/messages.h"
#include "command_settings.h"
#include "exit_trap.h"
#include "base/settings.h"
#include "driver/check_settings.h"
#include "driver/operations.h"
#include "driver/wiring.h"
#include "formats/checksum.h"
#include "formats/header_state.h"
#include "formats/filetypes.h"
#include "formats/pax/xheader.h"
#include "formats/sparse_map.h"
#include "formats/tar/tcb_to_info.h"
#include "formats/volume/volhdr.h"
#include "io/buffer.h"
#include "ops/list/list.h"
#include "personalities/personality.h"
#include "stream/data_loop.h"
#include "stream/header_stream.h"
#include "stream/sparse_read.h"

namespace {

// The settings of `trov -t -v -f ARCHIVE` as the command line leaves them,
// made once; no FIFO process and no compression filter.
const trov::Settings& listing_settings() {
    static const trov::Settings saved = command_settings::parsed({"-t", "-v"});
    return saved;
}

void set_options(uint8_t flags) {
    trov::Settings& s = trov::mutable_settings();
    s = listing_settings();
    s.archive.ignore_checksum_errors = flags & 1;
    s.metadata.numeric = (flags >> 1) & 1;
    s.diagnostics.verbose = 1 + ((flags >> 2) & 1);
    s.diagnostics.block_number = (flags >> 3) & 1;
    static const int types[] = {0, 5, 6, -6};
    s.archive.header_type = types[flags >> 6];
}

// The members as an extraction meets them, nothing written.
void read_members() {
    static trov::MemberBuffers buffers;
    static trov::SparseMap map;
    trov::FileInfo info = trov::member_info(buffers);
    if (trov::get_tcb(buffers.tcb) < 0) return;
    while (trov::tcb_to_info(buffers.tcb, info) == 0) {
        if (info.f_xftype == trov::XT_SPARSE && !trov::get_sparse_map(info, map)) trov::skip_damaged_sparse(info);
        else trov::void_file(info);
        if (trov::get_tcb(buffers.tcb) < 0) break;
    }
}

// Every non-empty block gets its right checksum, unless it is cpio.
void seal_blocks(std::vector<char>& bytes) {
    static const char* const cpio_magic[] = {"070707", "070701", "070702", "\x71\xc7", "\xc7\x71"};
    for (const char* m : cpio_magic)
        if (bytes.size() >= std::strlen(m) && std::memcmp(bytes.data(), m, std::strlen(m)) == 0) return;
    for (size_t at = 0; at + trov::TCB_SIZE <= bytes.size(); at += trov::TCB_SIZE) {
        char* block = bytes.data() + at;
        if (std::any_of(block, block + trov::TCB_SIZE, [](char c) { return c != 0; })) trov::write_checksum(block);
    }
}

FILE* sink() {
    static FILE* f = std::fopen("/dev/null", "w");
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[size - 1];
    std::vector<char> bytes(data, data + size - 1);
    if (flags & 0x20) seal_blocks(bytes);
    if (!exit_trap::put_input(bytes.data(), bytes.size())) return 0;
    listing_settings();
    set_options(flags);
    command_settings::reset_reading();
    // A run that exits comes back here.
    exit_trap::add_handler();
    if (setjmp(exit_trap::point) == 0) {
        exit_trap::armed = true;
        trov::setup_archive();
        trov::settle_standard_streams(trov::mutable_settings());
        trov::mutable_settings().derived.list_stream = sink();
        trov::open_archive();
        trov::prepare_formats();
        if (flags & 0x10) {
            int64_t skip = 0;
            trov::check_volume(bytes.data(), static_cast<int64_t>(bytes.size()), 2, &skip);
            read_members();
        } else {
            trov::run_list();
        }
    }
    exit_trap::armed = false;
    trov::close_archive();
    return 0;
}

#ifdef TROV_FUZZ_STANDALONE
#include "archive_inputs.h"

int main(int argc, char** argv) { return fuzz_driver::run(argc, argv, "list_fuzz", 5001, archive_inputs::make_input); }
#endif
