// Fuzz target for the replies of a remote tape server: the input is what a
// server sends. Its first two bytes choose how many bytes each read asks
// for, the third how many bytes each read of the connection returns; the
// rest is the reply stream, read as status replies and read replies in
// turn until it ends. The data of a read goes into a buffer of exactly the
// size asked for, so any byte beyond it is caught.
// Built with clang and -fsanitize=fuzzer it is a libFuzzer target
// (fuzz/run_libfuzzer.sh rmt_reply [SECONDS]); built with
// TROV_FUZZ_STANDALONE it carries its own driver that feeds generated
// replies for a given time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "io/remote/rmt_reply.h"

namespace {

struct Stream {
    const uint8_t* data;
    size_t size;
    size_t pos;
    size_t chunk;
};
Stream g_stream;

ssize_t stream_read(int, char* buf, size_t count) {
    size_t n = std::min({count, g_stream.chunk, g_stream.size - g_stream.pos});
    std::memcpy(buf, g_stream.data + g_stream.pos, n);
    g_stream.pos += n;
    return static_cast<ssize_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    size_t asked = (size_t{data[0]} << 8 | data[1]) % 20000;
    g_stream = Stream{data + 3, size - 3, 0, size_t{data[2]} % 200 + 1};
    trov::ReplyReader reader;
    reader.read = stream_read;
    auto target = std::make_unique<char[]>(asked ? asked : 1);
    for (bool data_reply = true;; data_reply = !data_reply) {
        size_t before = g_stream.pos;
        trov::Reply reply = data_reply ? trov::read_data_reply(reader, target.get(), asked) : trov::read_reply(reader);
        if (reply.line[trov::RMT_LINE_MAX - 1] != '\0' || reply.text[trov::RMT_LINE_MAX - 1] != '\0') std::abort();
        if (reply.kind == trov::ReplyKind::success && data_reply && reply.value > static_cast<int64_t>(asked))
            std::abort();
        if (reply.kind == trov::ReplyKind::lost || g_stream.pos == before) break;
    }
    return 0;
}

#ifdef TROV_FUZZ_STANDALONE
#include <string>

#include "standalone_driver.h"

namespace {

using fuzz_driver::splitmix;

std::string number(uint64_t& s) {
    static const char* const odd[] = {"", "-1", "99999999999999999999", "0x7fffffffffffffff", "9223372036854775808",
                                      "-9223372036854775808", "08", "12a", " 5", "+3", "0x", "-"};
    if (splitmix(s) % 4 == 0) return odd[splitmix(s) % (sizeof odd / sizeof *odd)];
    return std::to_string(splitmix(s) % 30000);
}

std::vector<unsigned char> make_input(uint64_t seed) {
    uint64_t s = seed;
    auto rnd = [&](uint64_t n) { return n ? splitmix(s) % n : 0; };
    std::string out;
    uint64_t asked = rnd(12000);
    out += static_cast<char>(asked >> 8);
    out += static_cast<char>(asked);
    out += static_cast<char>(rnd(256));
    for (uint64_t n = 1 + rnd(8); n > 0; n--) {
        // Piece by piece: g++ 12 warns falsely on chained string sums.
        switch (rnd(6)) {
        case 0: {
            uint64_t count = rnd(4) ? rnd(asked + 1) : asked + rnd(20000);
            out += 'A';
            out += std::to_string(count);
            out += '\n';
            out.append(rnd(5) ? count : rnd(count + 1), 'd');
            break;
        }
        case 1:
            out += 'A';
            out += number(s);
            out += '\n';
            break;
        case 2:
            out += rnd(2) ? 'E' : 'F';
            out += number(s);
            out += '\n';
            out.append(rnd(120), 't');
            out += '\n';
            break;
        case 3: out.append(rnd(300), static_cast<char>(rnd(256))); break;
        case 4:
            out += static_cast<char>(rnd(256));
            out += number(s);
            out += '\n';
            break;
        default: out += "E5\n"; break;
        }
    }
    if (rnd(5) == 0) out.resize(rnd(out.size() + 1));
    return std::vector<unsigned char>(out.begin(), out.end());
}

}  // namespace

int main(int argc, char** argv) { return fuzz_driver::run(argc, argv, "rmt_reply_fuzz", 4001, make_input); }
#endif
