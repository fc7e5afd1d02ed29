// The hole scanner gives the same map whether the file system reports its
// data regions or the whole file is read, and that map follows the 512-byte
// rule: zeros the file system keeps as data still become holes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "formats/fileinfo.h"
#include "formats/sparse_map.h"
#include "fs/holes.h"

using namespace trov;

namespace {

using Regions = std::vector<std::pair<int64_t, int64_t>>;
using Writes = std::vector<std::pair<int64_t, std::string>>;

// Works on one temporary file per test: make() gives it a size and some data, and scan() returns
// its map as offset and length pairs.
class Holes : public testing::Test {
protected:
    void SetUp() override {
        path_ = testing::TempDir() + "trov_holes_XXXXXX";
        // mkstemp replaces the X's inside path_ itself, so TearDown unlinks the real name.
        fd_ = mkstemp(path_.data());
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        close(fd_);
        unlink(path_.c_str());
    }
    void make(int64_t size, const Writes& writes) {
        // Cutting the file to nothing first drops the data of the previous case; growing it again
        // then leaves one large hole for the writes to land in.
        ASSERT_EQ(ftruncate(fd_, 0), 0);
        ASSERT_EQ(ftruncate(fd_, size), 0);
        for (const auto& [at, data] : writes)
            ASSERT_EQ(pwrite(fd_, data.data(), data.size(), at), static_cast<ssize_t>(data.size()));
    }
    // Besides returning the map, this checks that the result equals the entry count and that the
    // file offset is back at 0, so a later reader starts at the beginning.
    Regions scan(bool by_reading, int64_t size, int64_t* rsize) {
        FileInfo info{};
        char name[] = "f";
        info.f_name = name;
        info.f_size = size;
        SparseMap map;
        int n = scan_holes(fd_, info, map, by_reading);
        Regions out;
        for (int i = 0; i < map.count; i++) out.emplace_back(map.entries[i].offset, map.entries[i].numbytes);
        EXPECT_EQ(n, map.count);
        EXPECT_EQ(lseek(fd_, 0, SEEK_CUR), 0);
        *rsize = info.f_rsize;
        return out;
    }
    std::string path_;
    int fd_ = -1;
};

struct Case {
    const char* what;
    int64_t size;
    Writes writes;
    Regions expected;
};

TEST_F(Holes, BothWaysGiveTheDefinedMap) {
    const std::string zeros(9000, '\0');
    // Data regions are widened to 512-byte blocks. A byte at 100000 lies in block 195, hence
    // offset 99840. In the split region "b" sits at 9001, in block 17, hence 8704. A file that
    // ends in a hole gets a final one-byte entry at size - 1, which keeps the full size in the
    // map. A last block is cut at the end of the file: 99840 + 167 = 100007.
    const Case cases[] = {
        {"last byte only", 1 << 20, {{(1 << 20) - 1, "z"}}, {{1048064, 512}}},
        {"ends in a hole", 3 << 20, {{100000, "hello"}}, {{99840, 512}, {(3 << 20) - 1, 1}}},
        {"written zeros split a region", 1 << 20, {{0, "a" + zeros + "b"}},
         {{0, 512}, {8704, 512}, {(1 << 20) - 1, 1}}},
        {"region across a 32 KiB piece", 1 << 20, {{32760, std::string(20, 'x')}},
         {{32256, 1024}, {(1 << 20) - 1, 1}}},
        {"partial last piece of data", 100000 + 7, {{100003, "abcd"}}, {{99840, 167}}},
        {"partial last piece of zeros", 70000, {{0, "q"}}, {{0, 512}, {69999, 1}}},
        {"nothing but a hole", 50000, {}, {{49999, 1}}},
    };
    for (const Case& c : cases) {
        make(c.size, c.writes);
        int64_t by_seek_rsize = 0, by_read_rsize = 0;
        Regions by_seek = scan(false, c.size, &by_seek_rsize);
        Regions by_read = scan(true, c.size, &by_read_rsize);
        EXPECT_EQ(by_seek, c.expected) << c.what;
        EXPECT_EQ(by_read, c.expected) << c.what;
        // f_rsize must be the sum of the mapped lengths, the one-byte end entry included: 512 + 1
        // = 513 for "ends in a hole".
        int64_t total = 0;
        for (const auto& r : c.expected) total += r.second;
        EXPECT_EQ(by_seek_rsize, total) << c.what;
        EXPECT_EQ(by_read_rsize, total) << c.what;
    }
}

}  // namespace
