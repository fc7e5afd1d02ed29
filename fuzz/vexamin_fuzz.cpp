// Fuzz target for vexamin's archive walk. Built with clang and
// -fsanitize=fuzzer it is a libFuzzer target (fuzz/run_libfuzzer.sh); built
// with TROV_FUZZ_STANDALONE it carries its own driver that feeds mutated
// archives for a given time, so the normal and sanitizer builds run it too.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vexamin/archive_check.h"

namespace {

int input_fd() {
    static int fd = memfd_create("vexamin_fuzz", 0);
    return fd;
}

FILE* sink() {
    static FILE* f = std::fopen("/dev/null", "w");
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = input_fd();
    if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) return 0;
        done += static_cast<size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    trov::vex::check_archive(fd, sink(), size % 2 == 1);
    return 0;
}

#ifdef TROV_FUZZ_STANDALONE
#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <vector>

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
    int n = std::snprintf(buf, sizeof buf, "vexamin_fuzz: failed on the input of seed %llu (rerun: -s %llu -n 1)\n",
                          static_cast<unsigned long long>(g_current_seed),
                          static_cast<unsigned long long>(g_current_seed));
    if (n > 0 && write(g_report_fd, buf, static_cast<size_t>(n)) < 0) {}
}

void on_signal(int sig) {
    report_current();
    signal(sig, SIG_DFL);
    raise(sig);
}

void put_octal(unsigned char* f, int len, uint64_t v) {
    std::memset(f, '0', len - 1);
    f[len - 1] = 0;
    for (int i = len - 2; i >= 0 && v; i--, v >>= 3) f[i] = static_cast<unsigned char>('0' + (v & 7));
}

void fix_checksum(unsigned char* h, bool signed_bytes) {
    std::memset(h + 148, ' ', 8);
    long sum = 0;
    for (int i = 0; i < 512; i++) sum += signed_bytes ? static_cast<signed char>(h[i]) : h[i];
    std::snprintf(reinterpret_cast<char*>(h + 148), 8, "%06lo", static_cast<unsigned long>(sum) & 0777777);
    h[155] = ' ';
}

// One archive: mostly well-formed members with random damage, so that every
// check is reached, not only the checksum test.
std::vector<unsigned char> make_input(uint64_t seed) {
    uint64_t s = seed;
    auto rnd = [&](uint64_t n) { return n ? splitmix(s) % n : 0; };
    std::vector<unsigned char> out;
    static const char types[] = "0123456789\0AKLxgSVD~\x80\xff a";
    int members = static_cast<int>(rnd(6));
    for (int m = 0; m < members; m++) {
        unsigned char h[512] = {};
        std::snprintf(reinterpret_cast<char*>(h), 100, "member%d", m);
        put_octal(h + 100, 8, rnd(4) ? 0644 : rnd(1u << 21));
        put_octal(h + 108, 8, rnd(70000));
        put_octal(h + 116, 8, rnd(70000));
        uint64_t size = rnd(8) ? rnd(3000) : rnd(uint64_t{1} << 36);
        put_octal(h + 124, 12, size);
        put_octal(h + 136, 12, 1400000000 + rnd(1000000));
        h[156] = static_cast<unsigned char>(types[rnd(sizeof types - 1)]);
        std::memcpy(h + 257, "ustar\0" "00", 8);
        std::memcpy(h + 265, "user", 4);
        std::memcpy(h + 297, "group", 5);
        put_octal(h + 329, 8, 0);
        put_octal(h + 337, 8, 0);
        for (uint64_t k = rnd(4) ? rnd(4) : rnd(60); k > 0; k--) h[rnd(512)] = static_cast<unsigned char>(rnd(256));
        if (rnd(2)) std::memset(h + rnd(505), static_cast<int>(rnd(3) ? 0 : rnd(256)), rnd(8) + 1);
        if (rnd(10)) fix_checksum(h, rnd(20) == 0);
        out.insert(out.end(), h, h + 512);
        uint64_t data = size < 4000 ? (size + 511) / 512 * 512 : rnd(5000);
        for (uint64_t i = 0; i < data; i++) out.push_back(static_cast<unsigned char>(rnd(3) ? 0 : rnd(256)));
    }
    if (rnd(4)) out.insert(out.end(), rnd(3) ? 1024 : 512, 0);
    if (rnd(5) == 0) {  // plain noise
        size_t n = rnd(3000);
        for (size_t i = 0; i < n; i++) out.push_back(static_cast<unsigned char>(rnd(256)));
    }
    if (!out.empty() && rnd(4) == 0) out.resize(rnd(out.size() + 1));
    return out;
}

int run_file(const char* path) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        std::perror(path);
        return 1;
    }
    std::vector<unsigned char> data;
    unsigned char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
    close(fd);
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    uint64_t seed = 1990, limit = UINT64_MAX;
    std::vector<const char*> files;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "-t") && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "-s") && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "-n") && i + 1 < argc) limit = std::strtoull(argv[++i], nullptr, 10);
        else files.push_back(argv[i]);
    }
    for (const char* f : files)
        if (run_file(f)) return 1;
    if (!files.empty()) return 0;

    // The checker's notices go to standard error; keep the real one for reports.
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
        uint64_t input_seed = seed + i;
        g_current_seed = input_seed;
        std::vector<unsigned char> in = make_input(input_seed);
        LLVMFuzzerTestOneInput(in.data(), in.size());
        runs++;
        bytes += in.size();
        if ((runs & 255) == 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds)
            break;
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char msg[200];
    int n = std::snprintf(msg, sizeof msg, "vexamin_fuzz: %llu inputs (%llu bytes) in %.1f s, seeds %llu.., no failure\n",
                          static_cast<unsigned long long>(runs), static_cast<unsigned long long>(bytes), took,
                          static_cast<unsigned long long>(seed));
    if (n > 0 && write(g_report_fd, msg, static_cast<size_t>(n)) < 0) return 1;
    return 0;
}
#endif
