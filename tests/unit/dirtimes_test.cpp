/*
 * Checks when the times and modes registered for extracted directories are really applied. A
 * registration through dir_times() stays pending while extraction works below that directory, and
 * is finished when a later registration lies elsewhere or when flush_dir_times() is called. The
 * tests build directories in a temporary tree, register them and compare lstat() results between
 * steps. The pending entries, the settings and the opened root belong to the whole process, so the
 * fixture sets them up before each test, then flushes and closes afterwards.
 */
#include "fs/dirtimes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "base/settings.h"
#include "fs/beneath.h"
#include "temp_tree.h"

using trov::FileTimes;
using trov::Problem;
using trov::testing::problems;
using trov::testing::TempTree;

namespace {

// All three entries share one second, so tests that compare whole seconds need not know which
// entry is which. The nanoseconds 1, 2 and 3 keep the entries distinct.
FileTimes at(int64_t sec) { return FileTimes{{{sec, 1}, {sec, 2}, {sec, 3}}}; }

class DirTimes : public ::testing::Test {
protected:
    void SetUp() override {
        trov::mutable_settings() = trov::Settings{};
        ASSERT_TRUE(trov::open_beneath_root(tree.dest().c_str(), 0));
    }
    void TearDown() override {
        // The flush must come while the root is still open. It also clears what a test left
        // pending, so that no entry reaches the next test.
        trov::flush_dir_times();
        trov::close_beneath_root();
        EXPECT_TRUE(tree.outside_untouched());
    }
    void make(const std::string& rel) { ASSERT_EQ(mkdir(tree.in_dest(rel).c_str(), 0755), 0) << rel; }
    void touch(const std::string& rel) { tree.write_file("dest/" + rel, "x", 0644); }
    // Registers a directory as extraction does: made first, then registered.
    void extract_dir(const std::string& rel, int64_t sec, int mode = -1) {
        make(rel);
        FileTimes t = at(sec);
        // Directories are registered with a trailing slash, but messages quote them without it, as
        // 'a' for "a/".
        trov::dir_times((rel + "/").c_str(), &t, mode);
    }
    int64_t mtime(const std::string& rel) {
        struct stat st{};
        // lstat() looks at the entry itself, so a directory replaced by a link is not mistaken for
        // the link's target.
        EXPECT_EQ(lstat(tree.in_dest(rel).c_str(), &st), 0) << rel;
        return st.st_mtim.tv_sec;
    }
    mode_t mode(const std::string& rel) {
        struct stat st{};
        EXPECT_EQ(lstat(tree.in_dest(rel).c_str(), &st), 0) << rel;
        // The mask drops the file type bits and keeps permissions plus the set-id and sticky bits.
        return st.st_mode & 07777;
    }
    TempTree tree;
};

TEST_F(DirTimes, DirectoryIsFinishedWhenExtractionLeavesIt) {
    extract_dir("a", 1000);
    touch("a/b");
    extract_dir("a/c", 2000);
    touch("a/c/d");
    // Making a/b and a/c gave "a" the current time. Its registered time has to wait, because
    // setting it earlier would be undone by each new entry.
    EXPECT_NE(mtime("a"), 1000);
    // "f" lies outside "a", so this one registration finishes both "a" and "a/c", while "f" itself
    // starts to wait.
    extract_dir("f", 3000);
    EXPECT_EQ(mtime("a"), 1000);
    EXPECT_EQ(mtime("a/c"), 2000);
    touch("f/g");
    EXPECT_NE(mtime("f"), 3000);
    trov::flush_dir_times();
    EXPECT_EQ(mtime("f"), 3000);
}

TEST_F(DirTimes, ParentsAreFinishedBeforeTheirChildren) {
    extract_dir("a", 1000);
    extract_dir("a/c", 2000);
    extract_dir("a/c/e", 2500);
    // With the directories gone each attempt to set times fails, and the order of the error
    // messages shows the order of the work. rmdir() needs empty directories, hence the deepest
    // goes first.
    ASSERT_EQ(rmdir(tree.in_dest("a/c/e").c_str()), 0);
    ASSERT_EQ(rmdir(tree.in_dest("a/c").c_str()), 0);
    ASSERT_EQ(rmdir(tree.in_dest("a").c_str()), 0);
    int before = problems(Problem::time_set);
    ::testing::internal::CaptureStderr();
    extract_dir("f", 3000);
    std::string err = ::testing::internal::GetCapturedStderr();
    size_t a = err.find("No such file or directory. Can't set time on 'a'.\n");
    size_t ac = err.find("Can't set time on 'a/c'.\n");
    size_t ace = err.find("Can't set time on 'a/c/e'.\n");
    ASSERT_NE(a, std::string::npos) << err;
    ASSERT_NE(ac, std::string::npos) << err;
    ASSERT_NE(ace, std::string::npos) << err;
    EXPECT_LT(a, ac);
    EXPECT_LT(ac, ace);
    EXPECT_EQ(problems(Problem::time_set), before + 3);
}

TEST_F(DirTimes, NamesAreMatchedByWholeComponents) {
    // Each step registers one directory and names one that must be finished by it and one that
    // must still wait. Comparing text alone would fail here: "ab/c" is a prefix of "ab/cd" but not
    // its parent, so registering "ab/c" finishes "ab/cd" and leaves "ab" waiting. In the same way
    // "a" finishes "ab/c/x" although "ab" starts with "a".
    struct Step {
        const char* dir;
        const char* finished;  // set to its time by this registration
        const char* pending;   // still waiting after it
    } steps[] = {
        {"ab", nullptr, nullptr},  {"ab/cd", nullptr, "ab"}, {"ab/c", "ab/cd", "ab"}, {"ab/c/x", nullptr, "ab/c"},
        {"a", "ab/c/x", nullptr},  {"a/b", nullptr, "a"},    {"a/bc", "a/b", "a"},    {"z", "a/bc", nullptr},
    };
    std::map<std::string, int64_t> when;
    int64_t sec = 1000;
    for (const Step& s : steps) {
        when[s.dir] = sec;
        // Every directory gets its own second, 1000 for "ab", 1001 for "ab/cd" and so on, so a
        // time applied to the wrong directory is noticed.
        extract_dir(s.dir, sec++);
        if (s.finished) {
            EXPECT_EQ(mtime(s.finished), when[s.finished]) << "after " << s.dir;
        }
        if (s.pending) {
            EXPECT_NE(mtime(s.pending), when[s.pending]) << "after " << s.dir;
        }
    }
    for (const char* d : {"ab", "ab/c", "a"}) EXPECT_EQ(mtime(d), when[d]) << d;
    EXPECT_NE(mtime("z"), when["z"]);
    trov::flush_dir_times();
    EXPECT_EQ(mtime("z"), when["z"]);
}

// Archives written depth first (find -depth | cpio) list a directory after
// its content, and extraction makes the parents on the way.
TEST_F(DirTimes, DepthFirstOrderFinishesEachDirectoryAfterItsContent) {
    make("p");
    // The parents are made on the way with a provisional mode and no times. Their own members
    // arrive later, and the mode given then, 0751 or 0755, is the one that must remain.
    trov::dir_mode_only("p", 0700);
    make("p/q");
    trov::dir_mode_only("p/q", 0700);
    touch("p/q/r");
    FileTimes tq = at(1000), tp = at(2000);
    trov::dir_times("p/q/", &tq, 0751);
    EXPECT_NE(mtime("p/q"), 1000);
    // Registering the parent finishes p/q, whose content is complete, while "p" itself goes on
    // waiting.
    trov::dir_times("p/", &tp, 0755);
    EXPECT_EQ(mtime("p/q"), 1000);
    EXPECT_EQ(mode("p/q"), 0751u);
    EXPECT_NE(mtime("p"), 2000);
    touch("s");
    trov::flush_dir_times();
    EXPECT_EQ(mtime("p"), 2000);
    EXPECT_EQ(mode("p"), 0755u);
}

TEST_F(DirTimes, CurrentDirectoryIsFinishedOnlyByTheFlush) {
    FileTimes t = at(4000);
    trov::dir_times("./", &t, 0750);
    extract_dir("x", 1000);
    extract_dir("y", 1001);
    touch("y/z");
    // Every member lies below ".", so moving from "x" to "y" does not count as leaving it.
    // Finishing it early would be useless, since each new top-level entry changes its time again.
    EXPECT_NE(mtime("."), 4000);
    trov::flush_dir_times();
    EXPECT_EQ(mtime("."), 4000);
    EXPECT_EQ(mode("."), 0750u);
}

TEST_F(DirTimes, IntermediateDirectoryGetsItsModeButNoTimes) {
    make("m");
    make("m/n");
    // The second entry is the modification time, so m/n starts at 600. Finding 600 after the flush
    // shows that only the mode was changed, as chmod() leaves that time alone.
    struct timespec ts[2] = {{500, 0}, {600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, tree.in_dest("m/n").c_str(), ts, 0), 0);
    trov::dir_mode_only("m/n", 0751);
    trov::flush_dir_times();
    EXPECT_EQ(mode("m/n"), 0751u);
    EXPECT_EQ(mtime("m/n"), 600);
}

// A directory swapped for something else after it was registered is not
// touched: otherwise a later member could make us chmod any directory.
TEST_F(DirTimes, ReplacedDirectoryIsReportedAndSkipped) {
    // Three ways to swap a directory: a link in its own place, a link in place of its parent, so
    // that the path leads outside, and another real directory under the same name.
    const struct {
        const char* registered;
        const char* swap;  // what becomes a link to the outside directory
    } cases[] = {{"v1", "v1"}, {"v2/sub", "v2"}, {"v3", nullptr}};
    int before = problems(Problem::security_path);
    ::testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        std::string top = std::string(c.registered).substr(0, 2);
        if (top != c.registered) make(top);
        extract_dir(c.registered, 1000, 0777);
        std::string gone = c.swap ? c.swap : c.registered;
        // Renaming keeps the old directory in existence, so the new one cannot be given the same
        // inode number and pass for it.
        ASSERT_EQ(rename(tree.in_dest(gone).c_str(), tree.in_dest(gone + ".old").c_str()), 0);
        if (c.swap) {
            ASSERT_EQ(symlink(tree.path("outside/dir").c_str(), tree.in_dest(gone).c_str()), 0);
        } else {
            make(gone);  // a different directory under the same name
        }
    }
    // Only v3 is still pending here. Registering v2/sub and v3 already dealt with the earlier
    // entries, which is why stderr is captured from before the loop.
    trov::flush_dir_times();
    std::string err = ::testing::internal::GetCapturedStderr();
    for (const auto& c : cases)
        EXPECT_NE(err.find(std::string("'") + c.registered + "' is not the directory that was extracted, skipping ...\n"),
                  std::string::npos)
            << err;
    EXPECT_EQ(problems(Problem::security_path), before + 3);
    // The new v3 keeps the mode make() gave it, not the registered 0777.
    EXPECT_EQ(mode("v3"), 0755u);
    EXPECT_NE(mtime("v3"), 1000);
}

TEST_F(DirTimes, LongAndDeepPathsAreFinished) {
    std::string path;
    std::vector<std::string> levels;
    for (int i = 0; i < 300; i++) {  // 1200 bytes, 300 levels
        // 300 names of 3 bytes and 299 slashes make 1199 bytes, and the slash added on
        // registration makes 1200. All levels stay pending together, since each one lies inside
        // the one before.
        path += (i ? "/" : "") + std::string("abc");
        levels.push_back(path);
        extract_dir(path, 1000 + i);
    }
    trov::flush_dir_times();
    EXPECT_EQ(mtime(levels.front()), 1000);
    EXPECT_EQ(mtime(levels[150]), 1150);
    EXPECT_EQ(mtime(levels.back()), 1299);
}

TEST_F(DirTimes, AbsoluteNamesOnlyWithTheirOption) {
    std::string abs = tree.in_dest("abs");
    make("abs");
    FileTimes t = at(1000);
    ::testing::internal::CaptureStderr();
    // The root was opened with flags 0, so an absolute name is refused even though it points into
    // the destination directory.
    trov::dir_times((abs + "/").c_str(), &t, -1);
    trov::flush_dir_times();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("is not the directory that was extracted"), std::string::npos) << err;
    EXPECT_NE(mtime("abs"), 1000);
    ASSERT_TRUE(trov::open_beneath_root(tree.dest().c_str(), trov::BENEATH_ABSOLUTE));
    trov::dir_times((abs + "/").c_str(), &t, 0700);
    trov::flush_dir_times();
    EXPECT_EQ(mtime("abs"), 1000);
    EXPECT_EQ(mode("abs"), 0700u);
}

// As a plain user a parent's final mode can shut the way to its children:
// every pending directory is opened before any is changed.
TEST_F(DirTimes, ParentWithoutSearchPermissionStillLetsItsChildrenBeFinished) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
    make("a");
    make("a/b");
    // The unprivileged child must be able to pass through the base directory, and must own the
    // directories whose times and modes it sets.
    ASSERT_EQ(chmod(tree.base().c_str(), 0755), 0);
    ASSERT_EQ(chown(tree.dest().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(tree.in_dest("a").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(tree.in_dest("a/b").c_str(), 65534, 65534), 0);
    trov::close_beneath_root();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group is changed first, because setgid() would no longer be permitted after root is
        // given up. The exit codes 2 and 3 tell which preparation failed.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        if (!trov::open_beneath_root(tree.dest().c_str(), 0)) _exit(3);
        FileTimes ta = at(1000), tb = at(2000);
        // Mode 0600 has no search permission: once it is set on "a", this user can no longer reach
        // a/b by its path.
        trov::dir_times("a/", &ta, 0600);
        trov::dir_times("a/b/", &tb, 0700);
        trov::flush_dir_times();
        // _exit() keeps the forked child from running the exit handlers and remaining tests of the
        // parent.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(mode("a"), 0600u);
    EXPECT_EQ(mtime("a"), 1000);
    EXPECT_EQ(mode("a/b"), 0700u);
    EXPECT_EQ(mtime("a/b"), 2000);
    // Opens the root again as SetUp() did, for the flush and close in TearDown().
    ASSERT_TRUE(trov::open_beneath_root(tree.dest().c_str(), 0));
}

}  // namespace

namespace {

// What may be made in a directory without spoiling times already set: only
// where the directory is still waiting on the stack, or is the extraction
// directory itself.
TEST_F(DirTimes, PendingForTellsWhereTimesCannotBeSpoiled) {
    extract_dir("a", 1000);
    extract_dir("a/b", 2000);
    struct Case {
        const char* member;
        bool pending;
    } while_in_b[] = {
        {"a/b/f", true}, {"a/b//g/", true}, {"a//b/h", true}, {"a/f", true},   {"a/b/", true},
        {"f", true},     {"./f", true},     {"a/c/f", false}, {"x/f", false},  {"a/bb/f", false},
    };
    for (const Case& c : while_in_b) EXPECT_EQ(trov::dir_times_pending_for(c.member), c.pending) << c.member;
    extract_dir("a/c", 3000);  // finishes a/b
    // a/b already has its final time, so a new entry there would spoil it. "a" is still waiting
    // and accepts more.
    EXPECT_FALSE(trov::dir_times_pending_for("a/b/f"));
    EXPECT_TRUE(trov::dir_times_pending_for("a/c/f"));
    EXPECT_TRUE(trov::dir_times_pending_for("a/f"));
}

}  // namespace
