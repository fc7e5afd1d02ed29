/*
 * Tests dochdir() and get_working_dir() by really changing directories and comparing the exact
 * text on stderr. The fixture gives each test its own temporary directory, remembers the
 * process-wide settings and the starting directory, and puts both back afterwards. Calls expected
 * to end the program run as death tests, so the exit code and message come from a child process
 * and the test process stays where it was.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/dirs.h"
#include "base/messages.h"
#include "base/settings.h"

using namespace trov;

namespace {

class WorkingDir : public testing::Test {
protected:
    void SetUp() override {
        saved_ = settings();
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        std::string tmpl = testing::TempDir() + "trov_dirs_XXXXXX";
        dir_ = tmpl;
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        char real[PATH_MAX];
        ASSERT_NE(realpath(dir_.c_str(), real), nullptr);
        // The path is compared with what the system reports as the working directory, which has
        // symbolic links resolved. Without realpath() a linked temporary directory would give a
        // mismatch.
        dir_ = real;
    }
    void TearDown() override {
        // Leaving comes before rmdir(): a process still inside the removed directory would fail
        // getcwd() in the next SetUp().
        EXPECT_EQ(chdir(cwd_), 0);
        mutable_settings() = saved_;
        unlink((dir_ + "/file").c_str());
        rmdir(dir_.c_str());
    }
    static std::string failure(int err, const std::string& path) {
        return std::string(program_name()) + ": " + error_text(err) + ". Cannot change directory to '" + path + "'.\n";
    }
    static std::string quote_regex(const std::string& text) {
        std::string out;
        for (char c : text) {
            // Puts a backslash before each regex operator, so "a.b" becomes "a\.b" and the dot
            // matches only a dot.
            if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
            out += c;
        }
        return out;
    }
    Settings saved_;
    char cwd_[PATH_MAX];
    std::string dir_;
};

TEST_F(WorkingDir, ChangeAndReport) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(dochdir(dir_.c_str(), true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    char* wd = get_working_dir();
    EXPECT_EQ(wd, dir_);
    std::free(wd);
}

TEST_F(WorkingDir, FailureReportsAndStays) {
    std::string missing = dir_ + "/missing";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dochdir(missing.c_str(), false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), failure(ENOENT, missing));
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_STREQ(here, cwd_);
}

TEST_F(WorkingDir, DebugTrace) {
    mutable_settings().diagnostics.debug = 1;
    std::string missing = dir_ + "/missing";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dochdir(missing.c_str(), false));
    EXPECT_TRUE(dochdir(dir_.c_str(), false));
    // The trace line carries the error number, 2 for ENOENT and 0 for success, and comes before
    // the failure message.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "dochdir(" + missing + ") = 2\n" + failure(ENOENT, missing) + "dochdir(" + dir_ + ") = 0\n");
}

void handler_that_talks(int, void*) { std::fputs("exit handler ran\n", stderr); }

TEST_F(WorkingDir, FailureCanEndTheRunWithTheErrorNumber) {
    std::string file = dir_ + "/file";
    std::ofstream(file) << "x";
    // The exit handlers are not run: only the message may appear.
    EXPECT_EXIT(
        {
            add_exit_handler(handler_that_talks, nullptr);
            dochdir(file.c_str(), true);
        },
        testing::ExitedWithCode(ENOTDIR), "^" + quote_regex(failure(ENOTDIR, file)) + "$");
    std::string missing = dir_ + "/missing";
    EXPECT_EXIT(dochdir(missing.c_str(), true), testing::ExitedWithCode(ENOENT),
                "^" + quote_regex(failure(ENOENT, missing)) + "$");
}

TEST_F(WorkingDir, RemovedWorkingDirIsFatal) {
    std::string gone = dir_ + "/gone";
    std::string expected = std::string(program_name()) + ": " + error_text(ENOENT) + ". Cannot get working directory\n";
    // The child removes the directory it stands in, so its working directory no longer has a name.
    // If a setup step failed, the block would end without an exit and the test would fail.
    EXPECT_EXIT(
        {
            mkdir(gone.c_str(), 0700);
            if (chdir(gone.c_str()) == 0 && rmdir(gone.c_str()) == 0) get_working_dir();
        },
        testing::ExitedWithCode(ENOENT), "^" + quote_regex(expected) + "$");
}

}  // namespace
