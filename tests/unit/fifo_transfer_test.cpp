// Data through the FIFO: created archives and read archives must carry every
// byte in order, for record sizes from 512 bytes to 64 KiB and rings from a
// few records (so that both sides wrap around and sleep) to the default.
#include <random>

#include "fifo_fixture.h"
#include "io/fifo/fifo_control.h"

using namespace fifo_test;

namespace {

const std::vector<size_t> kPutSizes = {1, 100, 511, 512, 513, 4096, 10000, 70000, 7};
const std::vector<size_t> kTakeSizes = {512, 1, 10240, 700, 512, 65536, 3, 1536};

struct Sizes {
    int blocking;
    int64_t fifo_size;
    size_t bytes;
};

// Ring of two records, a few records, a ring larger than the data.
const Sizes kCases[] = {
    {1, 1, 300000},          {20, 1, 1 << 20},          {20, 50000, 3 << 20},
    {128, 0, 4 << 20},       {128, 150000, 4 << 20},    {3, 7000, 500000},
};

}  // namespace

TEST_F(FifoTest, CreatedArchiveHoldsEveryByte) {
    for (const Sizes& c : kCases) {
        SCOPED_TRACE("blocking " + std::to_string(c.blocking) + " fs " + std::to_string(c.fifo_size));
        std::string data = pattern(c.bytes, static_cast<unsigned>(c.blocking));
        ::unlink(path("a.tar").c_str());
        Outcome o = run([&] {
            start({.archives = {"a.tar"}, .create = true, .blocking = c.blocking, .fifo_size = c.fifo_size});
            put_in_pieces(data, kPutSizes);
            trov::end_archive();
            trov::finish();
        });
        ASSERT_TRUE(o.finished);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        std::string file = read_file(path("a.tar"));
        std::string expected = with_archive_end(data, static_cast<size_t>(c.blocking) * 512);
        ASSERT_EQ(file.size(), expected.size());
        EXPECT_TRUE(file == expected);
    }
}

TEST_F(FifoTest, ReadArchiveDeliversEveryByte) {
    for (const Sizes& c : kCases) {
        SCOPED_TRACE("blocking " + std::to_string(c.blocking) + " fs " + std::to_string(c.fifo_size));
        // A last record shorter than the others.
        std::string data = pattern(c.bytes / 512 * 512 + 1536, static_cast<unsigned>(c.blocking) + 1);
        write_file(path("in.tar"), data);
        Outcome o = run([&] {
            start({.archives = {"in.tar"}, .create = false, .blocking = c.blocking, .fifo_size = c.fifo_size});
            write_file(path("out"), take_in_pieces(kTakeSizes));
            trov::finish();
        });
        ASSERT_TRUE(o.finished);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        std::string out = read_file(path("out"));
        ASSERT_EQ(out.size(), data.size());
        EXPECT_TRUE(out == data);
    }
}

TEST_F(FifoTest, PipesOnBothEnds) {
    std::string data = pattern(700000, 5);
    int st;

    // Standard input fed by a process of its own.
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    pid_t feeder = ::fork();
    if (feeder == 0) {
        ::close(in[0]);
        trov::write_all_quiet(in[1], data.data(), data.size());
        ::_exit(0);
    }
    ::close(in[1]);
    Outcome o = run(
        [&] {
            start({.archives = {"-"}, .create = false, .blocking = 4, .fifo_size = 8192});
            std::string got = take_in_pieces(kTakeSizes);
            trov::finish();
            write_file(path("from-stdin"), got);
        },
        30, in[0]);
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.status, 0) << o.err;
    ASSERT_TRUE(wait_for(feeder, &st, 10));
    EXPECT_TRUE(read_file(path("from-stdin")) == data);

    // Standard output drained by a process of its own.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    std::string copied = path("copied");
    pid_t drain = ::fork();
    if (drain == 0) {
        ::close(out[1]);
        int fd = ::open(copied.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char buf[65536];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) > 0) trov::write_all_quiet(fd, buf, static_cast<size_t>(n));
        ::_exit(0);
    }
    ::close(out[0]);
    o = run(
        [&] {
            start({.archives = {"-"}, .create = true, .blocking = 4, .fifo_size = 8192});
            put_in_pieces(data, kPutSizes);
            trov::end_archive();
            trov::finish();
        },
        30, -1, out[1]);
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.status, 0) << o.err;
    ASSERT_TRUE(wait_for(drain, &st, 10));
    EXPECT_TRUE(read_file(copied) == with_archive_end(data, 2048));
}

// A lost wake-up leaves both sides asleep: many short runs through rings of
// two records, and long runs of tiny pieces, must all end in time.
TEST_F(FifoTest, StressOfTinyTransfersNeverHangs) {
    std::mt19937 rng(12345);
    for (int run_no = 0; run_no < 300; run_no++) {
        SCOPED_TRACE(run_no);
        size_t bytes = rng() % 6000;
        int blocking = 1 + static_cast<int>(rng() % 3);
        bool create = run_no % 2 == 0;
        std::string data = pattern(create ? bytes : (bytes + 511) / 512 * 512, static_cast<unsigned>(run_no));
        std::vector<size_t> pieces = {1 + rng() % 50, 1 + rng() % 700, 512, 1 + rng() % 3};
        Outcome o;
        ::unlink(path("a.tar").c_str());
        if (create) {
            o = run(
                [&] {
                    start({.archives = {"a.tar"}, .create = true, .blocking = blocking, .fifo_size = 1});
                    put_in_pieces(data, pieces);
                    trov::end_archive();
                    trov::finish();
                },
                20);
        } else {
            write_file(path("in.tar"), data);
            o = run(
                [&] {
                    start({.archives = {"in.tar"}, .create = false, .blocking = blocking, .fifo_size = 1});
                    write_file(path("out"), take_in_pieces(pieces));
                    trov::finish();
                },
                20);
        }
        ASSERT_TRUE(o.finished) << "hung";
        ASSERT_EQ(o.status, 0) << o.err;
        if (create) {
            ASSERT_TRUE(read_file(path("a.tar")) == with_archive_end(data, blocking * 512u));
        } else {
            ASSERT_TRUE(read_file(path("out")) == data);
        }
    }

    std::string data = pattern(2 << 20, 9);
    ::unlink(path("a.tar").c_str());
    Outcome o = run([&] {
        start({.archives = {"a.tar"}, .create = true, .blocking = 1, .fifo_size = 1});
        put_in_pieces(data, {1, 37, 5, 19});
        trov::end_archive();
        trov::finish();
    });
    ASSERT_TRUE(o.finished) << "hung";
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(read_file(path("a.tar")) == with_archive_end(data, 512));

    write_file(path("in.tar"), data);
    o = run([&] {
        start({.archives = {"in.tar"}, .create = false, .blocking = 1, .fifo_size = 1});
        write_file(path("out"), take_in_pieces({1, 37, 5, 19}));
        trov::finish();
    });
    ASSERT_TRUE(o.finished) << "hung";
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(read_file(path("out")) == data);
}

TEST_F(FifoTest, FifoStatisticsAfterCreating) {
    std::string data = pattern(100 * 10240, 3);
    Outcome o = run([&] {
        start({.archives = {"a.tar"}, .create = true, .blocking = 20, .fifo_size = 30000, .fifostats = 1});
        put_in_pieces(data, kPutSizes);
        trov::end_archive();
        trov::finish();
        trov::print_statistics();
    });
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.status, 0) << o.err;
    // 30000 bytes become three records; every record went out in one get.
    int puts = -1, gets = -1, empty = -1, full = -1, held = -1, size = -1;
    char tail[200] = "";
    ASSERT_EQ(std::sscanf(o.err.c_str(),
                          "fifo had %d puts %d gets.\nfifo was %d times empty and %d times full.\n"
                          "fifo held %d bytes max, size was %d bytes\n%199[^\n]",
                          &puts, &gets, &empty, &full, &held, &size, tail),
              7)
        << o.err;
    EXPECT_EQ(gets, 101);  // the data and one record of archive end
    EXPECT_GE(puts, 100);
    EXPECT_EQ(size, 30720);
    EXPECT_GT(held, 0);
    EXPECT_LE(held, 30720);
    // Drained and ended: no fill line, and no moves with whole records.
    EXPECT_STREQ(tail, "101 blocks + 0 bytes (total of 1034240 bytes = 1010.00k).");
}

TEST_F(FifoTest, TakingOddAmountsMovesTheTailBeforeTheRing) {
    // Blocks of 512 asked for after odd steps: at the ring's end the rest is
    // shorter than what is asked, and it moves to just before the ring.
    std::string data = pattern(40 * 1024, 4);
    write_file(path("in.tar"), data);
    Outcome o = run([&] {
        start({.archives = {"in.tar"}, .create = false, .blocking = 2, .fifo_size = 3072, .fifostats = 1});
        std::string got;
        for (;;) {
            std::span<char> avail = trov::get_block_for_reading(512);
            if (avail.empty()) break;
            size_t n = std::min<size_t>(avail.size(), 300);
            got.append(avail.data(), n);
            trov::advance_reading(static_cast<int64_t>(n));
        }
        write_file(path("out"), got);
        trov::finish();
        trov::print_fifo_statistics();
    });
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(read_file(path("out")) == data);
    int moves = 0;
    long long moved = 0;
    size_t at = o.err.find("fifo had ", o.err.find("gets."));
    ASSERT_NE(at, std::string::npos) << o.err;
    ASSERT_EQ(std::sscanf(o.err.c_str() + at, "fifo had %d moves, total of %lld moved bytes", &moves, &moved), 2);
    EXPECT_GT(moves, 0);
    EXPECT_GT(moved, 0);
    EXPECT_LT(moved, static_cast<long long>(moves) * 512);
}

TEST_F(FifoTest, SizesOfTheSegment) {
    struct Case {
        int64_t requested;
        int record;
        bool lowmem, map;
        int64_t fifo_size, map_bytes;
    } cases[] = {
        {1024, 10240, false, false, 20480, 0},   // raised to two records
        {0, 10240, false, false, 8396800, 0},    // the default, in whole records
        {0, 10240, true, false, 1054720, 0},     // -lowmem
        {30000, 10240, false, false, 30720, 0},  // rounded up to whole records
        {0, 65536, false, true, 8388608, 2048},  // the header map: a bit per block
        {100000, 512, false, true, 100352, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        trov::FifoSizes z = trov::fifo_sizes(c.requested, c.record, c.lowmem, c.map, 4096);
        EXPECT_EQ(z.fifo_size, c.fifo_size);
        EXPECT_EQ(z.map_bytes, c.map_bytes);
        EXPECT_EQ(z.header_size % 4096, 0);
        EXPECT_GE(z.header_size, static_cast<int64_t>(sizeof(trov::FifoControl) + trov::FIFO_VOLUME_DATA_ROOM) +
                                     300 + c.record + c.map_bytes);
        // Ring, guard and a page to spare.
        EXPECT_EQ(z.segment_size, z.header_size + (c.fifo_size + 4095) / 4096 * 4096 + 4096);
    }
    // A system without a page size counts in 512-byte pages.
    EXPECT_EQ(trov::fifo_sizes(0, 512, false, false, 0).header_size % 512, 0);
}

TEST_F(FifoTest, FifoStatisticsWhileTheRingHoldsData) {
    // The consumer holds back: the tape side fills the ring, and the fill
    // line reports it.
    write_file(path("in.tar"), pattern(100 * 10240, 6));
    Outcome o = run([&] {
        start({.archives = {"in.tar"}, .create = false, .blocking = 20, .fifo_size = 40000});
        std::span<char> first = trov::get_block_for_reading(512);
        trov::fifo_resume();
        struct timespec pause {0, 300 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        trov::print_fifo_statistics();
        trov::advance_reading(static_cast<int64_t>(first.size()));
        take_in_pieces({10240});
        trov::finish();
    });
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.status, 0) << o.err;
    size_t at = o.err.find("fifo is ");
    ASSERT_NE(at, std::string::npos) << o.err;
    EXPECT_EQ(o.err.substr(at), "fifo is 100% full (40k), size 40k.\n");
}
