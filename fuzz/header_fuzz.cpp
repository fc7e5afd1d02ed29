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
#include <string>

#include "formats/numbers.h"
#include "standalone_driver.h"

namespace {

using fuzz_driver::splitmix;

struct Layout {
    const char* magic;  // 8 bytes at 257
    bool trov_mark;     // "tar\0" at 508
    bool times;         // octal access and change times at 476 and 488
};

const Layout layouts[] = {
    {"\0\0\0\0\0\0\0\0", false, false}, {"ustar\0" "00", false, false}, {"ustar  \0", false, false},
    {"ustar\0" "00", true, false},      {"ustar\0" "00", false, true},  {"\0\0\0\0\0\0\0\0", true, false},
};

const char typeflags[] = "0000125673xgXLKSMVID\0";

std::string pax_records(uint64_t& s) {
    static const char* const records[] = {
        "path=a/b/c", "linkpath=x", "mtime=1.5", "atime=-3.25", "uid=99999999", "size=12", "gname=g",
        "VELKOR.archtype=ustar", "VELKOR.realsize=100", "VELKOR.filetype=socket", "hdrcharset=BINARY",
        "VELKOR.xattr.user.k=v", "SUN.devminor=7", "mtime=1.2.3", "uid=12a",
    };
    std::string out;
    for (uint64_t r = splitmix(s) % 5; r > 0; r--) {
        std::string body = std::string(" ") + records[splitmix(s) % (sizeof records / sizeof *records)] + "\n";
        size_t digits = 1, limit = 10;
        for (; body.size() + digits >= limit; limit *= 10) digits++;
        out += std::to_string(body.size() + digits) + body;
    }
    return out;
}

// One member: a header built field by field, then its data.
void add_member(std::string& out, uint64_t& s) {
    auto rnd = [&](uint64_t n) { return n ? splitmix(s) % n : 0; };
    trov::TCB h;
    std::memset(&h, 0, sizeof h);
    std::string name = "dir/" + std::string(rnd(120), 'n') + (rnd(4) ? "" : "/");
    std::memcpy(h.v7.t_name, name.data(), std::min<size_t>(name.size(), sizeof h.v7.t_name));
    trov::ulong_to_octal(h.v7.t_mode, static_cast<uint32_t>(rnd(2) ? 0644 : splitmix(s)), 7);
    trov::ulong_to_octal(h.v7.t_uid, static_cast<uint32_t>(rnd(70000)), 7);
    trov::ulong_to_octal(h.v7.t_gid, static_cast<uint32_t>(rnd(70000)), 7);
    char tf = typeflags[rnd(sizeof typeflags - 1)];
    h.v7.t_typeflag = tf;
    std::string data;
    if (tf == 'x' || tf == 'g' || tf == 'X') data = pax_records(s);
    else if (tf == 'L' || tf == 'K') data = "long/" + std::string(rnd(300), 'l') + std::string(1, '\0');
    else data.assign(rnd(3) ? rnd(1500) : 0, 'd');
    uint64_t size = rnd(10) ? data.size() : splitmix(s) >> rnd(64);
    if (rnd(20)) trov::ullong_to_field(h.v7.t_size, size, 11, '0');
    else trov::ullong_to_base256(h.v7.t_size, size, 11);
    trov::ulong_to_octal(h.v7.t_mtime, static_cast<uint32_t>(splitmix(s)), 11);
    const Layout& l = layouts[rnd(sizeof layouts / sizeof *layouts)];
    std::memcpy(h.t_block + 257, l.magic, 8);
    std::memcpy(h.ustar.t_uname, "user", 4);
    if (l.trov_mark) std::memcpy(h.t_block + 508, "tar", 4);
    if (l.times) {
        trov::ulong_to_octal(h.t_block + 476, static_cast<uint32_t>(splitmix(s)), 11);
        trov::ulong_to_octal(h.t_block + 488, static_cast<uint32_t>(splitmix(s)), 11);
    }
    trov::ulong_to_octal(h.ustar.t_devminor, static_cast<uint32_t>(rnd(0x300000)), 7);
    if (rnd(8) == 0) h.t_block[rnd(BLOCK)] = static_cast<char>(rnd(256));
    trov::write_checksum(h.t_block);
    // Some damage after the checksum: the verification must catch it.
    if (rnd(12) == 0) h.t_block[rnd(BLOCK)] = static_cast<char>(rnd(256));
    out.append(h.t_block, BLOCK);
    out += data;
    out.append((BLOCK - data.size() % BLOCK) % BLOCK, '\0');
}

// One cpio member: fixed part (sometimes damaged), name, padding, data.
void add_cpio_member(std::string& out, uint64_t& s, int layout) {
    auto rnd = [&](uint64_t n) { return n ? splitmix(s) % n : 0; };
    static const unsigned modes[] = {0100644, 040755, 0120777, 020640, 060600, 010644, 0140755, 0};
    std::string name = rnd(8) ? "dir/" + std::string(rnd(300), 'n') : std::string(rnd(8) ? "TRAILER!!!" : "");
    std::string data(rnd(3) ? rnd(1500) : 0, 'd');
    uint64_t namesize = rnd(10) ? name.size() + 1 : splitmix(s) >> rnd(64);
    uint64_t filesize = rnd(10) ? data.size() : splitmix(s) >> rnd(64);
    uint64_t mode = modes[rnd(8)], nlink = rnd(4), ino = rnd(5), mtime = splitmix(s);
    char h[111];
    int size = 0, pad = 0;
    if (layout == 0) {
        bool little = rnd(2);
        uint64_t w[13] = {070707, rnd(3), ino, mode, rnd(70000), rnd(70000), nlink, rnd(70000), mtime >> 16, mtime,
                          namesize, filesize >> 16, filesize};
        for (int i = 0; i < 13; i++) {
            h[2 * i + (little ? 1 : 0)] = static_cast<char>((w[i] >> 8) & 0xFF);
            h[2 * i + (little ? 0 : 1)] = static_cast<char>(w[i] & 0xFF);
        }
        size = 26;
        pad = 1;
    } else if (layout == 1) {
        std::snprintf(h, sizeof h, "070707%06o%06o%06o%06o%06o%06o%06o%011llo%06o%011llo", unsigned(rnd(3)),
                      unsigned(ino), unsigned(mode), unsigned(rnd(70000)), unsigned(rnd(70000)), unsigned(nlink),
                      unsigned(rnd(70000)), static_cast<unsigned long long>(mtime & 0x1FFFFFFFF),
                      unsigned(namesize & 0777777), static_cast<unsigned long long>(filesize & 0x1FFFFFFFF));
        size = 76;
    } else {
        std::snprintf(h, sizeof h, "%s%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x",
                      layout == 2 ? "070701" : "070702", unsigned(ino), unsigned(mode), unsigned(rnd(70000)),
                      unsigned(rnd(70000)), unsigned(nlink), unsigned(mtime), unsigned(filesize), 8u, 1u,
                      unsigned(rnd(300)), unsigned(rnd(300)), unsigned(namesize), 0u);
        size = 110;
        pad = 3;
    }
    if (rnd(8) == 0) h[rnd(static_cast<uint64_t>(size))] = static_cast<char>(rnd(256));
    out.append(h, static_cast<size_t>(size));
    out += name;
    out += '\0';
    out.append(static_cast<size_t>((-(size + static_cast<int64_t>(name.size()) + 1)) & pad), '\0');
    out += data;
    out.append(static_cast<size_t>((-static_cast<int64_t>(data.size())) & pad), '\0');
}

std::vector<unsigned char> make_input(uint64_t seed) {
    uint64_t s = seed;
    auto rnd = [&](uint64_t n) { return n ? splitmix(s) % n : 0; };
    std::string out;
    if (rnd(3) == 0) {
        int layout = static_cast<int>(rnd(4));
        for (uint64_t n = 1 + rnd(6); n > 0; n--) add_cpio_member(out, s, layout);
        out.append(BLOCK, '\0');
        if (rnd(4) == 0) out.resize(rnd(out.size() + 1));
        out += static_cast<char>(rnd(256) & 0x1F);
        return std::vector<unsigned char>(out.begin(), out.end());
    }
    for (uint64_t n = 1 + rnd(6); n > 0; n--) add_member(out, s);
    if (rnd(3)) out.append(rnd(2) ? 2 * BLOCK : BLOCK, '\0');
    if (rnd(4) == 0) out.resize(rnd(out.size() + 1));
    if (rnd(6) == 0)
        for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
    out += static_cast<char>(rnd(256));
    return std::vector<unsigned char>(out.begin(), out.end());
}

}  // namespace

int main(int argc, char** argv) { return fuzz_driver::run(argc, argv, "header_fuzz", 3001, make_input); }
#endif
