// When one side of the FIFO dies or fails, the other must notice, say so and
// end with an error, within a second or two, and never hang or succeed.
#include <cerrno>
#include <cstring>

#include "fifo_fixture.h"
#include "io/fifo/fifo_control.h"

using namespace fifo_test;

namespace {

// Endless runs: the archive side never runs out.
void create_forever() {
    std::string data = pattern(100000, 1);
    for (;;) put_in_pieces(data, {512, 3000, 77});
}

void read_forever() {
    for (;;) {
        std::span<char> avail = trov::get_block_for_reading(512);
        if (avail.empty()) ::_exit(9);  // /dev/zero never ends
        trov::advance_reading(static_cast<int64_t>(std::min<size_t>(avail.size(), 700)));
    }
}

}  // namespace

TEST_F(FifoTest, KilledPartnerEndsTheSurvivorWithAnError) {
    struct Case {
        bool create;
        bool kill_tape_side;
    } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.create ? "create" : "read") + (c.kill_tape_side ? ", tape side killed" : ", file side killed"));
        std::string err = path("stderr");
        ::unlink(path("pids").c_str());
        pid_t scenario = ::fork();
        if (scenario == 0) {
            ::setpgid(0, 0);
            int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 2);
            // Small records and a small ring: both sides keep sleeping.
            start({.archives = {c.create ? "/dev/null" : "/dev/zero"}, .create = c.create, .blocking = 2,
                   .fifo_size = 8192});
            if (c.create) create_forever();
            read_forever();
        }
        ::setpgid(scenario, scenario);
        pid_t self = 0, partner = 0;
        ASSERT_TRUE(scenario_pids(&self, &partner));
        ASSERT_EQ(self, scenario);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pid_t victim = c.kill_tape_side ? partner : scenario;
        pid_t survivor = c.kill_tape_side ? scenario : partner;
        ASSERT_EQ(::kill(victim, SIGKILL), 0);
        int status = -1;
        if (!c.kill_tape_side) {
            // The scenario first; its orphaned tape side then comes to this process.
            ASSERT_TRUE(wait_for(victim, &status, 5));
            EXPECT_EQ(status, 128 + SIGKILL);
        }
        bool ended = wait_for(survivor, &status, 2.5);
        ::kill(-scenario, SIGKILL);
        if (!ended) ::waitpid(survivor, &status, 0);
        ASSERT_TRUE(ended) << "the survivor hangs";
        EXPECT_EQ(status, 1);
        std::string text = plain(read_file(err));
        char expected[100];
        std::snprintf(expected, sizeof expected, "Sync pipe read error on pid %d flags 0x", static_cast<int>(victim));
        std::string alt = std::string(expected);
        alt.replace(alt.find("read"), 4, "write");
        EXPECT_TRUE(text.find(expected) != std::string::npos || text.find(alt) != std::string::npos ||
                    text.find("died from signal 9") != std::string::npos)
            << text;
    }
}

TEST_F(FifoTest, TapeSideErrorBecomesTheExitCodeOfTheRun) {
    // Writing on a full device, and reading a directory.
    std::string data = pattern(200000, 2);
    Outcome o = run([&] {
        start({.archives = {"/dev/full"}, .create = true, .blocking = 20, .fifo_size = 40960});
        put_in_pieces(data, {4096});
        trov::end_archive();
        trov::finish();
    });
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.status, ENOSPC) << o.err;
    std::string message = std::string(std::strerror(ENOSPC)) + ". Error writing '/dev/full'.\n";
    ASSERT_NE(o.err.find(message), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find(message), o.err.rfind(message));  // reported once, by the tape side
    EXPECT_EQ(o.err.find("Sync pipe"), std::string::npos) << o.err;

    ::mkdir(path("dir").c_str(), 0755);
    o = run([&] {
        start({.archives = {"dir"}, .create = false, .blocking = 20});
        take_in_pieces({512});
        trov::finish();
    });
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.status, EISDIR) << o.err;
    message = std::string(std::strerror(EISDIR)) + ". Error reading '" + path("dir") + "'.\n";
    EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("Sync pipe"), std::string::npos) << o.err;
}

TEST_F(FifoTest, FileSideErrorStopsTheTapeSide) {
    // The file side ends with a fatal error while the tape side still writes:
    // the tape side stops quietly with the same code, and nothing waits.
    std::string data = pattern(300000, 3);
    Outcome o = run([&] {
        start({.archives = {"a.tar"}, .create = true, .blocking = 1, .fifo_size = 2048});
        put_in_pieces(data, {1000});
        trov::fatal_code(-1, "Something failed.\n");
    });
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.status, 255);
    EXPECT_TRUE(o.tape_side_ended);
    EXPECT_EQ(o.tape_status, 255);
    EXPECT_EQ(o.err, "Something failed.\n");
}

TEST_F(FifoTest, RunEndingWithoutFinishStillDrainsTheRing) {
    // exit_with(0) right after the data: the exit routine drains the ring
    // and waits for the tape side, so nothing is lost.
    std::string data = pattern(500000, 4);
    Outcome o = run([&] {
        start({.archives = {"a.tar"}, .create = true, .blocking = 2, .fifo_size = 16384});
        put_in_pieces(data, {333});
        trov::end_archive();
    });
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(read_file(path("a.tar")) == with_archive_end(data, 1024));
}

TEST_F(FifoTest, TapeSideDyingInAVolumeChangeEndsTheRun) {
    // The tape side dies while it holds the member fields for a new volume's
    // header; the producer, waiting for them, must not wait forever.
    Outcome o = run(
        [&] {
            // A ring that does not fill: the producer meets the flag, not a full ring.
            start({.archives = {"v1", "v2"}, .create = true, .blocking = 2, .fifo_size = 32 << 20, .multivol = 1,
                   .tsize = 6, .script = "true", .hooks = [] {
                       trov::buffer_hooks().write_volume_header = [](int64_t, bool, int64_t, int64_t) {
                           ::usleep(300000);
                           ::raise(SIGKILL);
                       };
                   }});
            trov::publish_member_start(INT64_MAX);
            // Past the low-water mark, so the tape side starts writing.
            std::string chunk = pattern(1 << 20, 6);
            for (int i = 0; i < 12; i++) trov::write_bytes(chunk.data(), 1 << 20);
            std::string piece = pattern(400, 5);
            for (int64_t done = 0;; done += 400) {
                trov::write_bytes(piece.data(), 400);
                trov::publish_member_done(done);
                ::usleep(200);
            }
        },
        5);
    ASSERT_TRUE(o.finished) << "the producer hangs";
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Sync pipe read error on pid "), std::string::npos) << o.err;
}
