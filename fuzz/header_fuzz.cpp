// Fuzz target for header recognition and conversion: the input is an
// archive held in memory. The first block's type is detected, then header
// after header is verified and decoded into a member record (extended
// headers and long-name records included) and encoded again; the codecs
// read the archive through a context over the input bytes, so no file, no
// archive buffer and no exit escape are involved. cpio archives go through
// their header check and member reader the same way. The last byte of the
// input picks the options.
// Built with clang and -fsanitize=fuzzer it is a libFuzzer target
// (fuzz/run_libfuzzer.sh header [SECONDS]); built with TROV_FUZZ_STANDALONE
// it carries its own driver that feeds generated archives for a given time.
#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/settings.h"
#include "formats/checksum.h"
#include "formats/cpio/cpio_codec.h"
#include "formats/codec_context.h"
#include "formats/header_state.h"
#include "formats/header_types.h"
#include "formats/names.h"
#include "formats/pax/xheader.h"
#include "formats/props.h"
#include "formats/tar/header_detect.h"
#include "formats/tar/info_to_tcb.h"
#include "formats/tar/tcb_to_info.h"

namespace {

constexpr size_t BLOCK = trov::TCB_SIZE;

struct Member {
    trov::FileInfo info;
    char name[trov::MAX_NAME_LEN + 1];
    char lname[trov::MAX_NAME_LEN + 1];
};

// The archive as a sequence of blocks in memory.
struct SpanArchive {
    const char* data;
    size_t size;
    size_t pos = 0;

    bool take(char* target, size_t n) {
        if (size - pos < n) return false;
        if (target) std::memcpy(target, data + pos, n);
        pos += n;
        return true;
    }
    bool take_padded(char* target, int64_t n) {
        if (n < 0) return false;
        auto want = static_cast<size_t>(n);
        if (!take(target, want)) return false;
        size_t pad = (BLOCK - want % BLOCK) % BLOCK;
        pos += std::min(pad, size - pos);
        return true;
    }
};

SpanArchive& archive_of(void* self) { return *static_cast<SpanArchive*>(self); }

int64_t position(void* self) { return static_cast<int64_t>(archive_of(self).pos / BLOCK); }

// The reading loop's rules without its fatal ends: a rejected block ends
// the archive unless -i lets the next block be tried.
int next_header(void* self, trov::TCB& tcb) {
    SpanArchive& a = archive_of(self);
    while (a.take(tcb.t_block, BLOCK)) {
        bool end_block = tcb.t_block[0] == '\0' && trov::is_end_block(tcb);
        if (end_block && !trov::settings().archive.ignore_checksum_errors) return -1;
        if (trov::verify_header(tcb, end_block, position(self))) return 0;
        if (!trov::settings().archive.ignore_checksum_errors) return -1;
    }
    return -1;
}

bool read_data(void* self, char* target, int64_t size) { return archive_of(self).take_padded(target, size); }
bool read_bytes(void* self, char* target, int64_t size) {
    return size >= 0 && archive_of(self).take(target, static_cast<size_t>(size));
}
bool skip_bytes(void* self, int64_t size) {
    SpanArchive& a = archive_of(self);
    if (size < 0 || static_cast<uint64_t>(size) > a.size - a.pos) return false;
    a.pos += static_cast<size_t>(size);
    return true;
}
bool skip_data(void* self, int64_t size) { return archive_of(self).take_padded(nullptr, size); }

void skip_member(void* self, trov::FileInfo& info) {
    SpanArchive& a = archive_of(self);
    int64_t size = (info.f_flags & trov::F_BAD_SIZE) ? info.f_xsize : info.f_rsize;
    uint64_t blocks = (static_cast<uint64_t>(std::max<int64_t>(size, 0)) + BLOCK - 1) / BLOCK;
    a.pos += static_cast<size_t>(std::min<uint64_t>(blocks * BLOCK, a.size - a.pos));
}

void set_options(uint8_t flags) {
    trov::Settings& s = trov::mutable_settings();
    s.archive.ignore_checksum_errors = flags & 1;
    s.metadata.numeric = (flags >> 1) & 1;
    s.diagnostics.nowarn = (flags >> 2) & 1;
    s.metadata.modebits = (flags >> 3) & 1;
    s.archive.no_xheader = (flags >> 4) & 1;
    static const int types[] = {0, 0, 0, 0, 5, 6, 7, -6};
    s.archive.header_type = types[flags >> 5];
}

void reset_run() {
    trov::reset_header_reader();
    trov::reset_conversion_warnings();
    trov::set_checksum_signed(false);
    trov::xhdr_reset_state();
}

// What the record points to must be readable, and it must encode again.
void use(Member& m) {
    size_t sum = strnlen(m.info.f_name, trov::MAX_NAME_LEN) + strnlen(m.info.f_lname, trov::MAX_NAME_LEN);
    if (m.info.f_uname) sum += strnlen(m.info.f_uname, m.info.f_umaxlen);
    if (m.info.f_gname) sum += strnlen(m.info.f_gname, m.info.f_gmaxlen);
    asm volatile("" : : "r"(sum));
    trov::TCB out;
    std::memset(&out, 0, sizeof out);
    trov::info_to_tcb(m.info, out);
}

}  // namespace

// cpio: fixed part, check, member, then the data and its padding.
void read_cpio(SpanArchive& archive, const trov::CodecContext& ctx) {
    const trov::Props& p = trov::props();
    static Member m;
    m.info.f_name = m.name;
    m.info.f_lname = m.lname;
    trov::TCB tcb;
    while (archive.take(tcb.t_block, static_cast<size_t>(p.pr_hdrsize))) {
        if (!trov::cpio_header_ok(tcb, position(&archive))) return;
        m.info.f_flags = 0;
        if (trov::tcb_to_info(tcb, m.info, ctx) != 0) return;
        use(m);
        int64_t size = m.info.f_rsize;
        if (!skip_bytes(&archive, size) || !skip_bytes(&archive, (-size) & p.pr_pad)) return;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        trov::names_init();
        trov::xhdr_init();
        return true;
    }();
    (void)ready;
    if (size < BLOCK + 1) return 0;
    set_options(data[size - 1]);
    reset_run();
    std::vector<char> bytes(data, data + size - 1);

    trov::TCB first;
    std::memcpy(first.t_block, bytes.data(), BLOCK);
    int type = trov::get_hdrtype(first, false, 0);
    int user = trov::settings().archive.header_type;
    if (user != 0) type = user;
    int abs_type = type < 0 ? -type : type;
    const bool cpio = abs_type == trov::H_BIN || abs_type == trov::H_CPIO || abs_type == trov::H_ASC ||
                      abs_type == trov::H_CRC;
    if (!cpio && (abs_type < trov::H_UNKNOWN_TAR || abs_type > trov::H_SUNTAR)) return 0;
    if (type < 0 && !cpio) trov::swap_block(bytes.data(), static_cast<int>(bytes.size() & ~size_t{1}));
    trov::fix_hdrtype(type);

    SpanArchive archive{bytes.data(), bytes.size()};
    trov::CodecContext ctx;
    ctx.self = &archive;
    ctx.position = position;
    ctx.next_header = next_header;
    ctx.read_data = read_data;
    ctx.skip_data = skip_data;
    ctx.read_bytes = read_bytes;
    ctx.skip_bytes = skip_bytes;
    ctx.skip_member = skip_member;
    if (cpio) {
        read_cpio(archive, ctx);
        return 0;
    }

    static Member m;
    m.info.f_name = m.name;
    m.info.f_lname = m.lname;
    trov::TCB tcb;
    while (next_header(&archive, tcb) == 0) {
        m.info.f_flags = 0;
        m.name[0] = m.lname[0] = '\0';
        if (trov::tcb_to_info(tcb, m.info, ctx) != 0) break;
        use(m);
        skip_member(&archive, m.info);
    }
    return 0;
}

#ifdef TROV_FUZZ_STANDALONE
#include "archive_inputs.h"

int main(int argc, char** argv) { return fuzz_driver::run(argc, argv, "header_fuzz", 3001, archive_inputs::make_input); }
#endif
