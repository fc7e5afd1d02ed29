// The first blocks of a continuation volume: how many blocks of volume and
// continuation headers the check passes over before the data goes on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "formats/checksum.h"
#include "formats/header_types.h"
#include "formats/numbers.h"
#include "formats/props.h"
#include "formats/volume/volhdr.h"

namespace {

constexpr size_t BLOCK = 512;

// A valid ustar header of the type; `size` in base 256 when negative or
// too large for octal.
std::string header(char typeflag, int64_t size) {
    std::string h(BLOCK, '\0');
    std::memcpy(h.data(), "name", 4);
    std::memcpy(h.data() + 100, "0000644", 7);
    if (size >= 0 && size < 077777777777)
        std::snprintf(h.data() + 124, 12, "%011llo", static_cast<unsigned long long>(size));
    else
        trov::ullong_to_base256(h.data() + 124, static_cast<uint64_t>(size), 11);
    h[156] = typeflag;
    std::memcpy(h.data() + 257, "ustar\0" "00", 8);
    trov::write_checksum(h.data());
    return h;
}

class VolumeCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        trov::set_props(trov::H_EXUSTAR);
        trov::volhdr_init(nullptr, 0, "test");
    }
};

struct Case {
    const char* what;
    std::string before;  // blocks ahead of the checked ones, in the same memory
    std::string volume;
    int64_t skip;
};

TEST_F(VolumeCheckTest, PassesLabelAndContinuationHeaders) {
    const std::string data(BLOCK, 'd');
    const std::string label = header('V', 0), cont = header('M', 0);
    const std::string x = header('x', 10) + std::string(BLOCK, '\0');
    // Another writer's continuation: a global header names the part.
    const std::string records = "23 GNU.volume.size=100\n23 GNU.volume.offset=0\n";
    std::string foreign = header('g', static_cast<int64_t>(records.size())) + records;
    foreign.resize(2 * BLOCK, '\0');
    const Case cases[] = {
        {"plain data", "", data, 0},
        {"label", "", label + data, 1},
        {"label and continuation", "", label + cont + data, 2},
        {"their extended headers", "", x + label + x + cont + data, 6},
        {"extended header of the first member", "", x + header('0', 0), 0},
        // An extended header whose size points back or wraps around must
        // not move the check outside the volume's data.
        {"negative size", label + std::string(BLOCK, '\0'), header('x', -2048) + data, 0},
        {"size at the largest value", "", header('x', INT64_MAX) + data, 0},
        {"size near the largest value", "", header('x', INT64_MAX - 1000) + data, 0},
        {"size beyond the volume", "", header('x', 5000) + label + data, 0},
        {"foreign part, negative size", "", foreign + header('x', -2048) + header('0', 100) + data, 0},
        {"foreign part, largest size", "", foreign + header('x', INT64_MAX) + header('0', 100) + data, 0},
    };
    for (const Case& c : cases) {
        std::string memory = c.before + c.volume;
        const char* start = memory.data() + c.before.size();
        int64_t skip = -99;
        EXPECT_TRUE(trov::check_volume(start, static_cast<int64_t>(c.volume.size()), 2, &skip)) << c.what;
        EXPECT_EQ(skip, c.skip) << c.what;
    }
}

}  // namespace
