// Shared set-up for the archive buffer tests: a scratch directory, settings
// restored after each test, and small file helpers.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/archive_stats.h"
#include "base/settings.h"
#include "driver/check_settings.h"
#include "io/buffer.h"
#include "scratch_dir.h"

namespace buffer_test {

// An empty result can mean an empty file or one that couldn't be opened, and a read error ends the
// loop just as the end of the file does.
inline std::string read_file(const std::string& path) {
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return out;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

// The ASSERT macros need a function returning void, and a failed one leaves only this helper, so
// the calling test runs on.
inline void write_file(const std::string& path, const std::string& data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
}

// Bytes whose value tells their offset, so misplaced data shows.
inline std::string pattern(size_t n, unsigned seed = 0) {
    std::string s(n, '\0');
    // Values run from 1 to 251, so a zero byte never belongs to the pattern. With seed 0, offset 0
    // gives 1 and offset 512 gives (3584 + 1) % 251 + 1 = 72, so neighbouring blocks start
    // differently.
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7 + i / 512 + seed) % 251 + 1);
    return s;
}

class BufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In this style the child re-executes the test binary and runs the test again up to the
        // dying statement, set-up included.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        saved_ = trov::settings();
        dir_ = scratch::make_scratch_dir("trov-buffer", owns_dir_);
        ASSERT_FALSE(dir_.empty());
        for (auto& p : trov::archive_stats().problems) p.store(0);
        trov::buffer_hooks() = trov::BufferHooks{};
        trov::interrupt_count = 0;
    }
    void TearDown() override {
        // Closing comes before the restores below, so it still runs with the settings, hooks and
        // buffer operations the test chose.
        trov::close_archive();
        trov::set_buffer_ops(trov::direct_buffer_ops());
        trov::buffer_hooks() = trov::BufferHooks{};
        trov::mutable_settings() = saved_;
        scratch::scratch_dir_done(owns_dir_);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Settings for one run on the named archives.
    trov::Settings& use_archives(std::vector<std::string> names, bool create) {
        trov::Settings& s = trov::mutable_settings();
        s.archive.archive_names.clear();
        // A bare name such as a.tar lands in the scratch directory, while /dev/null and - pass
        // unchanged.
        for (auto& n : names)
            s.archive.archive_names.push_back(n.find('/') == std::string::npos && n != "-" ? path(n) : n);
        s.archive.archive_index = 0;
        s.operation.create = create ? 1 : 0;
        s.operation.list = create ? 0 : 1;
        s.derived.archive_access = create ? trov::ArchiveAccess::create : trov::ArchiveAccess::read;
        return s;
    }
    // As the run opens it: the driver settles the standard streams first.
    void start(int blocking_factor) {
        trov::setup_buffer(blocking_factor);
        // For the archive name - this turns on read_full_records, so a value set before start()
        // may not last.
        trov::settle_standard_streams(trov::mutable_settings());
        trov::open_archive();
    }

    std::string dir_;
    bool owns_dir_ = false;
    trov::Settings saved_;
};

}  // namespace buffer_test
