// Fuzz target for the extended header parser: the input is the data of one
// extended header, applied to a member record in both character sets.
// Built with clang and -fsanitize=fuzzer it is a libFuzzer target; built
// with TROV_FUZZ_STANDALONE it carries its own driver that feeds generated
// headers for a given time, so the normal and sanitizer builds run it too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "formats/charset.h"
#include "formats/fileinfo.h"
#include "formats/xheader.h"

namespace {

struct Member {
    trov::FileInfo info;
    char name[trov::MAX_NAME_LEN + 1];
    char lname[trov::MAX_NAME_LEN + 1];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        trov::xhdr_init();
        return true;
    }();
    (void)ready;
    static Member m;
    std::vector<char> copy(data, data + size);
    std::memset(&m.info, 0, sizeof m.info);
    m.info.f_name = m.name;
    m.info.f_lname = m.lname;
    trov::set_local_charset(size % 2 ? trov::Charset::latin1 : trov::Charset::utf8);
    trov::xhdr_begin_member(m.info);
    trov::parse_xhdr(m.info, copy.data(), copy.data() + copy.size());
    // What the records point to must be readable.
    size_t sum = 0;
    if (m.info.f_uname) sum += std::strlen(m.info.f_uname);
    if (m.info.f_acl_access) sum += std::strlen(m.info.f_acl_access);
    for (const trov::Xattr* x = m.info.f_xattr; x && x->name; x++) sum += std::strlen(x->name) + x->value_len;
    for (int i = 0; i < m.info.f_dirlen; i++) sum += static_cast<unsigned char>(m.info.f_dir[i]);
    for (int i = 0; i < m.info.f_dirents; i++) sum += m.info.f_dirinos[i];
    asm volatile("" : : "r"(sum));
    return 0;
}

#ifdef TROV_FUZZ_STANDALONE
#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

int g_report_fd = 2;
volatile uint64_t g_current_seed = 0;

uint64_t splitmix(uint64_t& s) {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void report_current() {
    char buf[160];
    int n = std::snprintf(buf, sizeof buf, "xheader_fuzz: failed on the input of seed %llu (rerun: -s %llu -n 1)\n",
                          static_cast<unsigned long long>(g_current_seed),
                          static_cast<unsigned long long>(g_current_seed));
    if (n > 0 && write(g_report_fd, buf, static_cast<size_t>(n)) < 0) {}
}

void on_signal(int sig) {
    report_current();
    signal(sig, SIG_DFL);
    raise(sig);
}

const char* const keywords[] = {
    "atime", "ctime", "mtime", "uid", "uname", "gid", "gname", "path", "linkpath", "size", "charset",
    "comment", "hdrcharset", "VELKOR.devmajor", "VELKOR.devminor", "VELKOR.acl.access",
    "VELKOR.acl.default", "VELKOR.xattr.user.a", "VELKOR.xattr.", "VELKOR.fflags", "VELKOR.dev",
    "VELKOR.ino", "VELKOR.nlink", "VELKOR.filetype", "VELKOR.tarfiletype", "VELKOR.realsize",
    "VELKOR.offset", "VELKOR.dir", "VELKOR.ddev", "VELKOR.dino", "VELKOR.release", "VELKOR.archtype",
    "VELKOR.volhdr.volno", "SUN.devmajor", "SUN.devminor", "VELKOR.os2.attr", "VELKOR.os2.ead",
    "LIBARCHIVE.xattr.user%41", "LIBARCHIVE.xattr.%", "unknown.key", "",
};

const char* const values[] = {
    "", "0", "1.5", "-1.5", "-0.000000001", "18446744073709551616", "9223372036854775807", "-", ".",
    "1.2.3", "  -7", "\t", "BINARY", "socket", "hardlink", "exustar", "schg,nodump,bogus", "1 2 3",
    "1  x", "\xC3\xBC\xE2\x82\xAC\xFF\xFE\xC0", "dmFsdWU=", "%zz", "abc\ndef", std::string(1, '\0').c_str(),
};

std::string value(uint64_t& s) {
    auto rnd = [&](uint64_t n) { return n ? splitmix(s) % n : 0; };
    std::string v;
    switch (rnd(4)) {
    case 0: v = values[rnd(sizeof values / sizeof *values)]; break;
    case 1: v.assign(rnd(5000), static_cast<char>(rnd(256))); break;
    case 2: for (uint64_t i = rnd(40); i > 0; i--) v += static_cast<char>(rnd(256)); break;
    default: v = std::to_string(splitmix(s)) + (rnd(2) ? "." + std::to_string(rnd(100000000000ull)) : ""); break;
    }
    return v;
}

std::vector<unsigned char> make_input(uint64_t seed) {
    uint64_t s = seed;
    auto rnd = [&](uint64_t n) { return n ? splitmix(s) % n : 0; };
    std::string out;
    for (uint64_t r = rnd(30); r > 0; r--) {
        std::string body = " " + std::string(keywords[rnd(sizeof keywords / sizeof *keywords)]) + "=" + value(s) + "\n";
        size_t d = 1, limit = 10;
        for (; body.size() + d >= limit; limit *= 10) d++;
        long long len = static_cast<long long>(body.size() + d);
        switch (rnd(12)) {
        case 0: len += static_cast<long long>(rnd(5)) - 2; break;
        case 1: len = static_cast<long long>(splitmix(s) >> rnd(64)); break;
        case 2: body.back() = 'x'; break;
        case 3: body.erase(0, 1); break;
        default: break;
        }
        out += std::to_string(len) + body;
    }
    for (uint64_t k = rnd(3) ? 0 : rnd(8); k > 0 && !out.empty(); k--) out[rnd(out.size())] = static_cast<char>(rnd(256));
    if (!out.empty() && rnd(6) == 0) out.resize(rnd(out.size() + 1));
    return std::vector<unsigned char>(out.begin(), out.end());
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    uint64_t seed = 2001, limit = UINT64_MAX;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "-t") && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "-s") && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "-n") && i + 1 < argc) limit = std::strtoull(argv[++i], nullptr, 10);
    }
    // The parser's messages go to standard error; keep the real one for reports.
    g_report_fd = dup(2);
    int devnull = open("/dev/null", O_WRONLY);
    if (g_report_fd < 0 || devnull < 0 || dup2(devnull, 2) < 0) return 1;
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(g_report_fd)));
    __sanitizer_set_death_callback(report_current);
#endif
    signal(SIGSEGV, on_signal);
    signal(SIGBUS, on_signal);
    signal(SIGABRT, on_signal);

    auto start = std::chrono::steady_clock::now();
    uint64_t runs = 0, bytes = 0;
    for (uint64_t i = 0; i < limit; i++) {
        g_current_seed = seed + i;
        std::vector<unsigned char> in = make_input(seed + i);
        LLVMFuzzerTestOneInput(in.data(), in.size());
        runs++;
        bytes += in.size();
        if ((runs & 255) == 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds)
            break;
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char msg[200];
    int n = std::snprintf(msg, sizeof msg, "xheader_fuzz: %llu inputs (%llu bytes) in %.1f s, seeds %llu.., no failure\n",
                          static_cast<unsigned long long>(runs), static_cast<unsigned long long>(bytes), took,
                          static_cast<unsigned long long>(seed));
    if (n > 0 && write(g_report_fd, msg, static_cast<size_t>(n)) < 0) return 1;
    return 0;
}
#endif
