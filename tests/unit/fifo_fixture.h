// Runs FIFO scenarios in processes of their own: each scenario sets up the
// archive buffer and the FIFO, forks the tape side and moves data through
// the ring, so that the test process keeps clean state and a hang shows up
// as a timeout instead of a stuck test.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/archive_stats.h"
#include "base/messages.h"
#include "base/settings.h"
#include "buffer_fixture.h"
#include "driver/wiring.h"
#include "io/buffer.h"
#include "io/fifo/fifo.h"

namespace fifo_test {

using buffer_test::pattern;
using buffer_test::read_file;
using buffer_test::write_file;

struct Outcome {
    bool finished = false;  // false: killed after the time limit
    int status = -1;        // exit status, or 128 + signal
    std::string err;        // standard error of the scenario (and its tape side)
    bool tape_side_ended = false;  // the tape side was gone soon after the scenario
    int tape_status = -1;          // its status, when it was left to this process
};

inline int decode(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return -1;
}

// Waits for one process; false when the time ran out.
inline bool wait_for(pid_t pid, int* status, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int ws = 0;
        pid_t r = ::waitpid(pid, &ws, WNOHANG);
        if (r == pid) {
            *status = decode(ws);
            return true;
        }
        if (r < 0) return false;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Strips the program name that every message starts with.
inline std::string plain(std::string text) {
    std::string prefix = std::string(trov::program_name()) + ": ";
    for (size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, prefix.size());
    return text;
}

class FifoTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/trov-fifo-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Orphaned tape sides come back to this process, so they can be waited for.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Settings of one scenario: archives, record size, FIFO size.
    struct Setup {
        std::vector<std::string> archives;
        bool create = true;
        int blocking = 20;
        int64_t fifo_size = 0;
        int fifostats = 0;
        int multivol = 0;
        uint64_t tsize = 0;  // 512-byte blocks
        const char* script = nullptr;
        void (*hooks)() = nullptr;  // sets buffer hooks, before the fork
    };

    // In the scenario process: settings, buffer, FIFO, fork.
    void start(const Setup& u) {
        trov::Settings& s = trov::mutable_settings();
        s.archive.archive_names.clear();
        for (const std::string& a : u.archives)
            s.archive.archive_names.push_back(a[0] == '/' || a == "-" ? a : path(a));
        s.archive.archive_index = 0;
        s.operation.create = u.create;
        s.operation.list = !u.create;
        s.derived.archive_access = u.create ? trov::ArchiveAccess::create : trov::ArchiveAccess::read;
        s.fifo.use_fifo = 1;
        s.fifo.size = u.fifo_size;
        s.fifo.fifostats = u.fifostats;
        s.archive.multivol = u.multivol;
        s.archive.volume_size = u.tsize;
        s.archive.new_volume_script = u.script;
        s.archive.blocking_factor = u.blocking;
        trov::buffer_hooks() = trov::BufferHooks{};
        trov::wire_buffer_hooks();
        if (u.hooks) u.hooks();
        trov::setup_buffer(u.blocking);
        trov::fifo_setup();
        trov::open_archive();
        trov::fifo_start();
        std::string pids = std::to_string(::getpid()) + " " + std::to_string(trov::fifo_partner_pid()) + "\n";
        write_file(path("pids.tmp"), pids);
        ::rename(path("pids.tmp").c_str(), path("pids").c_str());
    }

    // Runs body in a new process group with stderr in a file (and stdin,
    // stdout replaced when given); kills the group after `seconds`.
    Outcome run(const std::function<void()>& body, double seconds = 30, int in_fd = -1, int out_fd = -1) {
        std::string err = path("stderr");
        ::unlink(path("pids").c_str());
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 2);
            if (in_fd >= 0) ::dup2(in_fd, 0);
            if (out_fd >= 0) ::dup2(out_fd, 1);
            body();
            trov::exit_with(0);
        }
        ::setpgid(pid, pid);
        pgid_ = pid;
        if (in_fd >= 0) ::close(in_fd);
        if (out_fd >= 0) ::close(out_fd);
        Outcome o;
        o.finished = wait_for(pid, &o.status, seconds);
        pid_t self = 0, partner = 0;
        if (o.finished && scenario_pids(&self, &partner, 0.01) && partner > 0) {
            // An orphaned tape side comes to this process.
            o.tape_side_ended = wait_for(partner, &o.tape_status, 3) || ::kill(partner, 0) != 0;
        }
        ::kill(-pid, SIGKILL);
        if (!o.finished) ::waitpid(pid, nullptr, 0);
        o.err = plain(read_file(err));
        return o;
    }

    // Process ids the scenario wrote after the fork: itself and its tape side.
    bool scenario_pids(pid_t* self, pid_t* partner, double seconds = 10) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            std::string text = read_file(path("pids"));
            if (!text.empty()) {
                long a = 0, b = 0;
                if (std::sscanf(text.c_str(), "%ld %ld", &a, &b) == 2) {
                    *self = static_cast<pid_t>(a);
                    *partner = static_cast<pid_t>(b);
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::string dir_;
    pid_t pgid_ = 0;
};

// The producer's side of a test stream: pieces of changing sizes, some put
// in place, some copied across the ring.
inline void put_in_pieces(const std::string& data, const std::vector<size_t>& sizes) {
    size_t at = 0;
    for (size_t i = 0; at < data.size(); i++) {
        size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
        std::span<char> room = trov::get_block_for_writing(static_cast<int64_t>(n));
        if (!room.empty() && i % 3 == 0) {
            std::memcpy(room.data(), data.data() + at, n);
            trov::advance_writing(static_cast<int64_t>(n));
        } else {
            trov::write_bytes(data.data() + at, static_cast<int64_t>(n));
        }
        at += n;
    }
}

// The consumer's side: asks for changing amounts and takes changing parts.
inline std::string take_in_pieces(const std::vector<size_t>& sizes, size_t limit = SIZE_MAX) {
    std::string out;
    for (size_t i = 0; out.size() < limit; i++) {
        std::span<char> avail = trov::get_block_for_reading(static_cast<int64_t>(sizes[i % sizes.size()]));
        if (avail.empty()) break;
        size_t n = std::min({avail.size(), sizes[(i + 1) % sizes.size()], limit - out.size()});
        out.append(avail.data(), n);
        trov::advance_reading(static_cast<int64_t>(n));
    }
    return out;
}

// What end_archive() leaves after the data: two zero blocks, then zeros to
// the end of the record.
inline std::string with_archive_end(std::string data, size_t record) {
    data.append(1024, '\0');
    data.append((record - data.size() % record) % record, '\0');
    return data;
}

}  // namespace fifo_test
