// Fuzz target for the small languages of the command line: the first byte
// of the input picks one, the rest is its text, parts separated by NUL.
//   0: a pattern and a subject: compiled and matched at every offset
//   1: a substitution ("/old/new/opts") and a name it rewrites
//   2: a find expression (one argument a part) and a member name it is
//      evaluated against, unless it would run a program
//   3: a defaults file, its drive entries and FIFO sizes read
// Errors of these are fatal: the program's exits come back here through
// an exit handler. Built with clang and -fsanitize=fuzzer it is a
// libFuzzer target (fuzz/run_libfuzzer.sh text [SECONDS]); built with
// TROV_FUZZ_STANDALONE it carries its own driver.
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/messages.h"
#include "exit_trap.h"
#include "base/pattern.h"
#include "base/settings.h"
#include "driver/options/defaults.h"
#include "find/find.h"
#include "formats/fileinfo.h"
#include "select/substitution.h"

namespace {

// The parts live outside the frames an exit jumps over, which are never
// unwound: anything they own would leak.
std::vector<std::string>& parts_of(const uint8_t* data, size_t size) {
    static std::vector<std::string> parts;
    parts.assign(1, std::string());
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) parts.emplace_back();
        else parts.back() += static_cast<char>(data[i]);
    }
    return parts;
}

struct Member {
    trov::FileInfo info;
    char name[trov::MAX_NAME_LEN + 1];
    char lname[trov::MAX_NAME_LEN + 1];

    explicit Member(const std::string& n) {
        std::memset(&info, 0, sizeof info);
        size_t len = std::min(n.size(), static_cast<size_t>(trov::MAX_NAME_LEN));
        std::memcpy(name, n.data(), len);
        name[len] = '\0';
        std::memcpy(lname, name, len + 1);
        info.f_name = name;
        info.f_namelen = static_cast<uint32_t>(len);
        info.f_lname = lname;
        info.f_lnamelen = static_cast<uint32_t>(len);
        info.f_mode = 0644;
        info.f_type = 0100000;
    }
};

void try_pattern(const std::vector<std::string>& parts) {
    const std::string& pattern = parts[0];
    std::string subject = parts.size() > 1 ? parts[1] : std::string();
    auto len = static_cast<int32_t>(pattern.size());
    std::vector<int32_t> successors(pattern.size() + 1), states(pattern.size() + 1);
    int32_t alt = trov::compile_pattern(pattern.c_str(), len, successors.data());
    if (alt == 0) return;
    auto slen = static_cast<int32_t>(subject.size());
    for (int32_t at = 0; at <= slen && at < 16; at++)
        trov::match_pattern(pattern.c_str(), successors.data(), subject.c_str(), at, slen, alt, states.data());
}

void try_substitution(const std::vector<std::string>& parts) {
    trov::clear_substitutions();
    trov::add_substitution(parts[0].c_str());
    Member m(parts.size() > 1 ? parts[1] : "a/b/c");
    trov::apply_substitutions(m.info);
    trov::apply_link_substitutions(m.info);
}

void try_find(std::vector<std::string>& parts) {
    static std::string name;
    name = parts.back();
    parts.pop_back();
    if (parts.size() > 64) parts.resize(64);
    static std::vector<char*> argv;
    argv.clear();
    for (std::string& p : parts) argv.push_back(p.data());
    argv.push_back(nullptr);
    const trov::FindNode* tree = trov::find_parse(static_cast<int>(parts.size()), argv.data(), 1700000000, 0);
    for (const char* runs : {"exec", "exec+", "ok"})
        if (trov::find_has_primary(tree, runs)) return;
    Member m(name);
    trov::find_member(m.info);
}

int defaults_fd() {
    static int fd = memfd_create("text_fuzz", 0);
    return fd;
}

void try_defaults(const uint8_t* data, size_t size) {
    int fd = defaults_fd();
    if (fd < 0 || ftruncate(fd, 0) != 0) return;
    if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return;
    std::string file = "/proc/self/fd/" + std::to_string(fd);
    for (const char* key : {"archive0=", "archive1=", "archive7=", "archive="}) trov::get_archive_entry(key, file.c_str());
    int64_t fifo_size = 0;
    trov::apply_fifo_defaults(&fifo_size, file.c_str());
    trov::close_defaults();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // -print and -ls write to standard output.
    static FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    static const trov::Settings saved = trov::settings();
    trov::mutable_settings() = saved;
    trov::find_reset();
    exit_trap::add_handler();
    if (setjmp(exit_trap::point) == 0) {
        exit_trap::armed = true;
        switch (data[0] & 3) {
        case 0: try_pattern(parts_of(data + 1, size - 1)); break;
        case 1: try_substitution(parts_of(data + 1, size - 1)); break;
        case 2: try_find(parts_of(data + 1, size - 1)); break;
        default: try_defaults(data + 1, size - 1); break;
        }
    }
    exit_trap::armed = false;
    trov::close_defaults();
    return 0;
}

#ifdef TROV_FUZZ_STANDALONE
#include "standalone_driver.h"

namespace {

const char* const words[] = {
    "*", "?", "[a-z]", "[^/]", "#a", "{a!b}", "a!b", "%", "^", "$", "\\", "-name", "-path", "-type", "f", "d",
    "-size", "+3", "-mtime", "-1", "-perm", "-644", "-a", "-o", "!", "(", ")", "-pat", "-chmod", "u+x", "-prune",
    "-print", "/a/b/", "/x/&/g", "/\\(a\\)/\\1/p", "archive0=/dev/rmt/0 20 0 N", "fs=1m", "fs_max=2g", "",
};

std::vector<unsigned char> make_input(uint64_t seed) {
    uint64_t s = seed;
    auto rnd = [&](uint64_t n) { return n ? fuzz_driver::splitmix(s) % n : 0; };
    std::string out(1, static_cast<char>(rnd(4)));
    for (uint64_t n = 1 + rnd(8); n > 0; n--) {
        out += words[rnd(sizeof words / sizeof *words)];
        if (rnd(3) == 0) out += static_cast<char>(rnd(256));
        out += rnd(2) ? '\0' : (out[0] == 3 ? '\n' : ' ');
    }
    return std::vector<unsigned char>(out.begin(), out.end());
}

}  // namespace

int main(int argc, char** argv) { return fuzz_driver::run(argc, argv, "text_fuzz", 9001, make_input); }
#endif
