// Volume changes through the FIFO, the hold after the first record, the
// shrink to a smaller record, and the header map.
#include <cinttypes>
#include <cstring>

#include "fifo_fixture.h"
#include "io/buffer_state.h"
#include "io/fifo/fifo_control.h"

using namespace fifo_test;

namespace {

std::string block_text(const std::string& text) {
    std::string b = text;
    b.resize(512, '\0');
    return b;
}

// The volume header hook: one block that says what it was given.
void volume_block(int64_t previous, bool continues, int64_t size, int64_t offset) {
    char text[512] = {};
    std::snprintf(text, sizeof text, "VOL %d prev=%" PRId64 " cont=%d size=%" PRId64 " off=%" PRId64,
                  trov::archive_stats().volume_number.load(), previous, continues ? 1 : 0, size, offset);
    trov::write_block(text);
}

bool skip_headers(const char* block, int64_t, int, int64_t* skip) {
    if (std::strncmp(block, "VOLHDR", 6) == 0) *skip = block[6] - '0';
    return true;
}

std::string swap_pairs(std::string s) {
    for (size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
    return s;
}

}  // namespace

TEST_F(FifoTest, NextOutputVolumeIsChangedByTheTapeSide) {
    // A tape size without -multivol: the producer ends the volume, the tape
    // side changes it, and the new volume's header comes through the ring.
    std::string one = pattern(7000, 1), two = pattern(5000, 2);
    Outcome o = run([&] {
        start({.archives = {"a.tar", "b.tar"}, .create = true, .blocking = 2, .fifo_size = 4096,
               .tsize = 1000, .script = "true", .hooks = [] { trov::buffer_hooks().write_volume_header = volume_block; }});
        put_in_pieces(one, {300, 512});
        trov::next_output_volume();
        put_in_pieces(two, {300, 512});
        trov::end_archive();
        trov::finish();
    });
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.status, 0) << o.err;
    std::string first = with_archive_end(one, 1024);
    EXPECT_TRUE(read_file(path("a.tar")) == first);
    std::string header = block_text("VOL 2 prev=" + std::to_string(first.size() / 512) + " cont=0 size=0 off=0");
    EXPECT_TRUE(read_file(path("b.tar")) == with_archive_end(header + two, 1024));
}

TEST_F(FifoTest, MultivolumeWritingNamesTheMemberThatContinues) {
    // Members of 5000, 0, 700 and 3000 bytes behind one-block headers, on
    // volumes of six blocks: each new volume's header must name the member
    // cut at its start and the offset of the cut, however far the producer
    // has run ahead.
    const int64_t sizes[] = {5000, 0, 700, 3000, 1200};
    std::string stream;
    struct Member {
        int64_t start, size;
    };
    std::vector<Member> members;
    for (size_t m = 0; m < std::size(sizes); m++) {
        stream += block_text("H" + std::to_string(m));
        members.push_back({static_cast<int64_t>(stream.size()), sizes[m]});
        stream += pattern(static_cast<size_t>(sizes[m]), static_cast<unsigned>(m));
        stream.append((512 - stream.size() % 512) % 512, '\0');
    }
    for (int ring : {3072, 65536}) {
        SCOPED_TRACE(ring);
        for (const char* v : {"v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8"}) ::unlink(path(v).c_str());
        Outcome o = run([&] {
            start({.archives = {"v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8"}, .create = true, .blocking = 2,
                   .fifo_size = ring, .multivol = 1, .tsize = 6, .script = "true",
                   .hooks = [] { trov::buffer_hooks().write_volume_header = volume_block; }});
            for (size_t m = 0; m < std::size(sizes); m++) {
                std::span<char> room = trov::get_block_for_writing(512);
                std::string h = block_text("H" + std::to_string(m));
                std::memcpy(room.data(), h.data(), 512);
                trov::mark_header(room.data());
                trov::advance_writing(512);
                trov::publish_member_start(sizes[m]);
                std::string data = pattern(static_cast<size_t>(sizes[m]), static_cast<unsigned>(m));
                for (size_t at = 0; at < data.size(); at += 400) {
                    size_t n = std::min<size_t>(400, data.size() - at);
                    trov::write_bytes(data.data() + at, static_cast<int64_t>(n));
                    trov::publish_member_done(static_cast<int64_t>(at + n));
                }
                trov::fill_record(512);
            }
            trov::end_archive();
            trov::finish();
        });
        ASSERT_TRUE(o.finished);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err.find("Bit "), std::string::npos) << o.err;

        std::string all = with_archive_end(stream, 1024);
        std::string joined = read_file(path("v1"));
        EXPECT_EQ(joined.size(), 3072u);
        int64_t written = static_cast<int64_t>(joined.size());
        for (int v = 2; v <= 8 && written < static_cast<int64_t>(all.size()); v++) {
            SCOPED_TRACE(v);
            std::string vol = read_file(path("v" + std::to_string(v)));
            ASSERT_GE(vol.size(), 1024u);
            int64_t size = 0, offset = 0;
            bool cut = false;
            for (const Member& m : members)
                if (m.start <= written && written < m.start + m.size) {
                    cut = true;
                    size = m.size;
                    offset = written - m.start;
                }
            std::string expected = "VOL " + std::to_string(v) + " prev=" + std::to_string(6 * (v - 1)) +
                                   " cont=" + (cut ? "1" : "0") + " size=" + std::to_string(size) +
                                   " off=" + std::to_string(offset);
            EXPECT_EQ(std::string(vol.c_str(), strnlen(vol.c_str(), 80)), expected);
            joined += vol.substr(512);
            written += static_cast<int64_t>(vol.size()) - 512;
        }
        EXPECT_TRUE(joined == all);
    }
}

TEST_F(FifoTest, MultivolumeReadingSkipsTheHeadersOfTheNextVolume) {
    struct Case {
        int blocking;
        int skip;  // volume header blocks on the second volume
    } cases[] = {{2, 1}, {1, 2}, {2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocking * 10 + c.skip);
        std::string data = pattern(9216, 7);
        size_t split = 4096;
        std::string header;
        for (int i = 0; i < c.skip; i++) header += block_text("VOLHDR" + std::to_string(c.skip));
        write_file(path("v1"), data.substr(0, split));
        write_file(path("v2"), header + data.substr(split));
        write_file(path("v3"), "");
        Outcome o = run([&] {
            start({.archives = {"v1", "v2", "v3"}, .create = false, .blocking = c.blocking, .fifo_size = 4096,
                   .multivol = 1, .script = "true", .hooks = [] { trov::buffer_hooks().check_volume = skip_headers; }});
            // Until the third, empty, volume ends it.
            write_file(path("out"), take_in_pieces({512, 100, 1024}));
            trov::finish();
        });
        ASSERT_TRUE(o.finished) << "hung";
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(read_file(path("out")) == data);
        EXPECT_TRUE(o.tape_side_ended);
    }
}

TEST_F(FifoTest, SmallerRecordShrinksTheInputBlockAndTheRing) {
    // 3072-byte records read with a record size of 10240: the ring of 20480
    // bytes becomes six records of 3072.
    std::string data = pattern(3072, 8);
    write_file(path("in.tar"), data);
    Outcome o = run([&] {
        start({.archives = {"in.tar"}, .create = false, .blocking = 20, .fifo_size = 1});
        std::string got = take_in_pieces({512});
        trov::FifoControl& c = trov::fifo_ctl();
        write_file(path("out"), got);
        write_file(path("sizes"), std::to_string(c.size.load()) + " " + std::to_string(c.input_block_size.load()) +
                                      " " + std::to_string(trov::record_size()));
        trov::finish();
    });
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "Blocksize = 6 records.\n");
    EXPECT_TRUE(read_file(path("out")) == data);
    EXPECT_EQ(read_file(path("sizes")), "18432 3072 3072");
}

TEST_F(FifoTest, ReaderHoldsAfterTheFirstRecordUntilResumed) {
    // A byte-swapped archive: the first record waits in the ring until the
    // header was looked at, is swapped in place, and the tape side swaps
    // every record after it.
    std::string data = pattern(20 * 1024, 9);
    write_file(path("in.tar"), swap_pairs(data));
    Outcome o = run([&] {
        start({.archives = {"in.tar"}, .create = false, .blocking = 2, .fifo_size = 1 << 20});
        std::span<char> first = trov::get_block_for_reading(512);
        struct timespec pause {0, 300 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        trov::FifoControl& c = trov::fifo_ctl();
        std::string held = std::to_string(first.size()) + " " + std::to_string(c.bytes_put.load()) + " " +
                           std::to_string((trov::fifo_flags() & trov::FIFO_HOLD) != 0);
        trov::archive_stats().swapped = 1;
        trov::swap_buffered_data();
        trov::fifo_resume();
        write_file(path("held"), held);
        write_file(path("out"), take_in_pieces({512, 3000}));
        trov::finish();
    });
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_file(path("held")), "1024 1024 1");
    EXPECT_TRUE(read_file(path("out")) == data);
}

TEST_F(FifoTest, FirstRecordShorterThanAskedIsNotHeldForever) {
    // The held record is all there is, and less than the consumer asks for:
    // the consumer lets the tape side go on instead of both waiting.
    for (size_t bytes : {100u, 512u, 1536u}) {
        SCOPED_TRACE(bytes);
        std::string data = pattern(bytes, 3);
        write_file(path("in.tar"), data);
        Outcome o = run(
            [&] {
                start({.archives = {"in.tar"}, .create = false, .blocking = 20});
                write_file(path("out"), take_in_pieces({10240}));
                trov::finish();
            },
            10);
        ASSERT_TRUE(o.finished) << "hung";
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(read_file(path("out")) == data);
    }
}

TEST_F(FifoTest, HeaderMapMarksAndClearsHeaderBlocks) {
    Outcome o = run([&] {
        start({.archives = {"a.tar"}, .create = true, .blocking = 2, .fifo_size = 8192, .multivol = 1,
               .tsize = 100000, .script = "true"});
        std::span<char> room = trov::get_block_for_writing(512);
        trov::mark_header(room.data());
        trov::mark_header(room.data());       // the same block twice
        trov::mark_header(room.data() + 10);  // not a block start
        trov::write_bytes(pattern(512 * 32).data(), 512 * 32);
        room = trov::get_block_for_writing(512);
        trov::mark_header(room.data());  // block 0 again: cleared when it was written
        trov::write_bytes(nullptr, 512);
        trov::end_archive();
        trov::finish();
        trov::FifoControl& c = trov::fifo_ctl();
        int set = 0;
        for (int i = 0; i <= c.header_map_bits; i++) set += (c.header_map[i >> 3].load() >> (i & 7)) & 1;
        write_file(path("bits"), std::to_string(c.header_map_bits) + " " + std::to_string(set));
    });
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "Bit 0 is already set.\nTCB offset not mudulo 512.\n");
    // Sixteen blocks in the ring; every mark was cleared once written.
    EXPECT_EQ(read_file(path("bits")), "15 0");
}
