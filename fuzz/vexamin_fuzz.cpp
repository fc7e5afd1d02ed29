// Fuzz target for vexamin's archive walk. Built with clang and
// -fsanitize=fuzzer it is a libFuzzer target (fuzz/run_libfuzzer.sh vexamin); built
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

// The memory file is created once and reused by each later input; a failed creation leaves -1,
// which the caller tests.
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
    // Emptying the file first keeps the tail of a longer earlier input from following a shorter
    // one.
    if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
    size_t done = 0;
    while (done < size) {
        // pwrite may store less than asked, so the loop goes on from the bytes done. It also
        // leaves the file offset alone, which is why the rewind below is still needed after an
        // earlier walk.
        ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) return 0;
        done += static_cast<size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    // The parity of the size selects the flag, so both settings are exercised without spending an
    // input byte on it.
    trov::vex::check_archive(fd, sink(), size % 2 == 1);
    return 0;
}

#ifdef TROV_FUZZ_STANDALONE
#include <string>
#include <vector>

#include "standalone_driver.h"

namespace {

using fuzz_driver::splitmix;

// Writes len - 1 octal digits and a NUL, filling from the right: 0644 in a field of 8 becomes
// 0000644. Digits that do not fit are dropped at the top.
void put_octal(unsigned char* f, int len, uint64_t v) {
    std::memset(f, '0', len - 1);
    f[len - 1] = 0;
    for (int i = len - 2; i >= 0 && v; i--, v >>= 3) f[i] = static_cast<unsigned char>('0' + (v & 7));
}

void fix_checksum(unsigned char* h, bool signed_bytes) {
    // The checksum field counts as eight blanks in its own sum, so it is blanked before adding up.
    std::memset(h + 148, ' ', 8);
    long sum = 0;
    for (int i = 0; i < 512; i++) sum += signed_bytes ? static_cast<signed char>(h[i]) : h[i];
    // Six digits and a NUL take bytes 148 to 154. The mask keeps a negative signed sum within six
    // digits.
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
        // The size less one leaves out the literal's closing NUL, while the NUL inside the list
        // can still be picked.
        h[156] = static_cast<unsigned char>(types[rnd(sizeof types - 1)]);
        // The literal is split so that the zeros are not read as part of the octal escape.
        std::memcpy(h + 257, "ustar\0" "00", 8);
        std::memcpy(h + 265, "user", 4);
        std::memcpy(h + 297, "group", 5);
        put_octal(h + 329, 8, 0);
        put_octal(h + 337, 8, 0);
        for (uint64_t k = rnd(4) ? rnd(4) : rnd(60); k > 0; k--) h[rnd(512)] = static_cast<unsigned char>(rnd(256));
        // The start is at most 504 and the length at most 8, so the fill ends within the 512
        // bytes.
        if (rnd(2)) std::memset(h + rnd(505), static_cast<int>(rnd(3) ? 0 : rnd(256)), rnd(8) + 1);
        // Done after the damage, so that most damaged headers still pass the checksum test and
        // reach the later checks.
        if (rnd(10)) fix_checksum(h, rnd(20) == 0);
        out.insert(out.end(), h, h + 512);
        // Small sizes are padded to whole blocks, so 1000 gives 1024 bytes. Large ones get an
        // unrelated short length, so the archive ends or goes on where the header does not say.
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

}  // namespace

int main(int argc, char** argv) { return fuzz_driver::run(argc, argv, "vexamin_fuzz", 1990, make_input); }
#endif
