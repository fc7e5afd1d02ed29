// The driver that the g++ builds link into a fuzz target instead of
// libFuzzer: it feeds generated inputs for a given time (or replays files),
// and on a crash names the seed that reproduces it.
//   target [-t SECONDS] [-s SEED] [-n COUNT] [FILE...]
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Both libFuzzer and this driver call the target by this C name, so a target keeps one entry point
// in either build.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz_driver {

// The caller's state moves on with each call and a mixed copy of it is returned. Equal starting
// states thus give equal sequences, which is what makes a seed reproduce its input.
inline uint64_t splitmix(uint64_t& s) {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

using InputMaker = std::vector<unsigned char> (*)(uint64_t seed);

namespace detail {
inline int report_fd = 2;
inline const char* target_name = "fuzz";
// Volatile because the signal handler reads it while the loop in run() writes it.
inline volatile uint64_t current_seed = 0;

inline void say(const char* text, int n) {
    if (n > 0 && write(report_fd, text, static_cast<size_t>(n)) < 0) {
    }
}

inline void report_current() {
    char buf[200];
    auto seed = static_cast<unsigned long long>(current_seed);
    say(buf, std::snprintf(buf, sizeof buf, "%s: failed on the input of seed %llu (rerun: -s %llu -n 1)\n",
                           target_name, seed, seed));
}

inline void on_signal(int sig) {
    report_current();
    // The default action is put back before the signal is raised again, so the process still ends
    // by that signal and its parent sees a crash, not a normal exit.
    signal(sig, SIG_DFL);
    raise(sig);
}

inline int replay(const char* path) {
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

// The target's own messages go to standard error; keep the real one for reports.
inline bool quiet_standard_error() {
    // The duplicate must be taken before dup2 replaces descriptor 2, or the real standard error
    // would be lost to say().
    report_fd = dup(2);
    int devnull = open("/dev/null", O_WRONLY);
    if (report_fd < 0 || devnull < 0 || dup2(devnull, 2) < 0) return false;
#if defined(__SANITIZE_ADDRESS__)
    // Sanitizer reports would otherwise follow descriptor 2 into /dev/null. The death callback
    // adds the seed line to them.
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(report_fd)));
    __sanitizer_set_death_callback(report_current);
#endif
    signal(SIGSEGV, on_signal);
    signal(SIGBUS, on_signal);
    signal(SIGABRT, on_signal);
    return true;
}
}  // namespace detail

inline int run(int argc, char** argv, const char* name, uint64_t seed, InputMaker make_input) {
    detail::target_name = name;
    double seconds = 10;
    uint64_t limit = UINT64_MAX;
    std::vector<const char*> files;
    for (int i = 1; i < argc; i++) {
        // An option that comes last, with no value after it, fails the i + 1 test and ends up in
        // the file list.
        if (!std::strcmp(argv[i], "-t") && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "-s") && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "-n") && i + 1 < argc) limit = std::strtoull(argv[++i], nullptr, 10);
        else files.push_back(argv[i]);
    }
    // Files are replayed before standard error is redirected and the handlers are set, so the
    // target's messages stay visible and no seed is named for them.
    for (const char* f : files)
        if (detail::replay(f)) return 1;
    if (!files.empty()) return 0;
    if (!detail::quiet_standard_error()) return 1;

    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    uint64_t runs = 0, bytes = 0;
    for (uint64_t i = 0; i < limit; i++) {
        // Stored before the input is made, so a crash inside make_input also names the right seed.
        detail::current_seed = seed + i;
        std::vector<unsigned char> in = make_input(seed + i);
        LLVMFuzzerTestOneInput(in.data(), in.size());
        runs++;
        bytes += in.size();
        // The clock is read after every 256th input only, so even -t 0 runs 256 inputs unless -n
        // is lower.
        if ((runs & 255) == 0 && elapsed() >= seconds) break;
    }
    char msg[200];
    detail::say(msg, std::snprintf(msg, sizeof msg, "%s: %llu inputs (%llu bytes) in %.1f s, seeds %llu.., no failure\n",
                                   name, static_cast<unsigned long long>(runs),
                                   static_cast<unsigned long long>(bytes), elapsed(),
                                   static_cast<unsigned long long>(seed)));
    return 0;
}

}  // namespace fuzz_driver
