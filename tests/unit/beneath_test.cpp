#include "fs/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "temp_tree.h"

using trov::testing::TempTree;

namespace {

int g_openat2_calls = 0;
long missing_openat2(int, const char*, open_how*, unsigned long) {
    g_openat2_calls++;
    errno = ENOSYS;
    return -1;
}

// Runs every case twice: with the kernel's openat2, and with the walk used
// where the kernel lacks it.
class Beneath : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        g_openat2_calls = 0;
        trov::set_openat2_call(GetParam() ? missing_openat2 : nullptr);
        const std::string d = tree.dest();
        mkdir((d + "/sub").c_str(), 0755);
        mkdir((d + "/sub/deep").c_str(), 0755);
        tree.write_file("dest/file", "data", 0644);
        link_in("sub", "in");
        link_in("./sub/../sub", "in_dot");
        link_in("in", "chain");
        link_in("..", "sub/back");
        link_in("/", "abs");
        link_in("../..", "up");
        link_in("../outside", "out");
        link_in("../outside/sentinel", "to_sentinel");
        link_in("../../outside", "sub/esc");
        link_in("loop", "loop");
        link_in((d + "/sub").c_str(), "abs_inside");
        ASSERT_TRUE(trov::open_beneath_root(d.c_str(), 0));
    }
    void TearDown() override {
        trov::close_beneath_root();
        trov::set_openat2_call(nullptr);
        EXPECT_TRUE(tree.outside_untouched());
    }
    void link_in(const char* target, const char* name) {
        ASSERT_EQ(symlink(target, tree.in_dest(name).c_str()), 0) << name;
    }
    // Same directory as the file-system path?
    static bool same_dir(int fd, const std::string& path) {
        struct stat a, b;
        return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
    TempTree tree;
};

struct ResolveCase {
    const char* path;
    int err;
    const char* dir;   // expected parent, relative to the destination
    const char* name;  // expected last component
};

const ResolveCase resolve_cases[] = {
    {"file", 0, "", "file"},
    {"sub/deep/x", 0, "sub/deep", "x"},
    {"sub//deep///x", 0, "sub/deep", "x"},
    {"sub/deep/", 0, "sub", "deep"},
    {"in/x", 0, "sub", "x"},
    {"in_dot/deep/x", 0, "sub/deep", "x"},
    {"chain/deep/x", 0, "sub/deep", "x"},
    {"sub/back/file", 0, "", "file"},
    {"out", 0, "", "out"},  // the link itself, never its target
    {"to_sentinel", 0, "", "to_sentinel"},
    {".", 0, "", "."},
    {"sub/..", 0, "", "."},
    {"./sub/./x", 0, "sub", "x"},
    {"abs/etc/passwd", EXDEV, nullptr, nullptr},
    {"up/x", EXDEV, nullptr, nullptr},
    {"out/sentinel", EXDEV, nullptr, nullptr},
    {"sub/esc/sentinel", EXDEV, nullptr, nullptr},
    {"sub/../../outside/sentinel", EXDEV, nullptr, nullptr},
    {"../outside/sentinel", EXDEV, nullptr, nullptr},
    {"..", EXDEV, nullptr, nullptr},
    {"/etc/passwd", EXDEV, nullptr, nullptr},
    {"abs_inside/x", EXDEV, nullptr, nullptr},  // absolute links are refused even when they point inside
    {"loop/x", ELOOP, nullptr, nullptr},
    {"missing/x", ENOENT, nullptr, nullptr},
    {"file/x", ENOTDIR, nullptr, nullptr},
    {"", ENOENT, nullptr, nullptr},
};

TEST_P(Beneath, ResolvesInsideAndRefusesEveryWayOut) {
    for (const ResolveCase& c : resolve_cases) {
        trov::BeneathPath where;
        errno = 0;
        int err = trov::resolve_beneath(c.path, where);
        EXPECT_EQ(err, c.err) << c.path << ": " << std::strerror(err);
        if (c.err != 0) {
            EXPECT_EQ(errno, c.err) << c.path;
            EXPECT_EQ(where.dirfd, -1) << c.path;
            continue;
        }
        if (err != 0) continue;
        EXPECT_STREQ(where.name, c.name) << c.path;
        EXPECT_TRUE(same_dir(where.dirfd, tree.in_dest(c.dir))) << c.path;
    }
    if (GetParam()) {
        EXPECT_EQ(g_openat2_calls, 1);  // learnt once that the kernel lacks it
    }
}

TEST_P(Beneath, OverlongComponentIsRefused) {
    trov::BeneathPath where;
    std::string name(256, 'n');
    EXPECT_EQ(trov::resolve_beneath(("sub/" + name).c_str(), where), ENAMETOOLONG);
    EXPECT_EQ(trov::resolve_beneath((name + "/x").c_str(), where), ENAMETOOLONG);
    EXPECT_EQ(trov::resolve_beneath(std::string(255, 'n').c_str(), where), 0);
}

// What an extraction does with the pair: create, link, chmod, chown and set
// times through *at() calls. Nothing may reach the outside.
TEST_P(Beneath, OperationsThroughTheResultStayInside) {
    for (const char* evil : {"abs/tmp/evil", "up/evil", "out/evil", "out/sentinel", "sub/esc/sentinel"}) {
        trov::BeneathPath where;
        EXPECT_EQ(trov::resolve_beneath(evil, where), EXDEV) << evil;
        EXPECT_LT(trov::open_beneath(evil, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644), 0) << evil;
        EXPECT_EQ(errno, EXDEV) << evil;
    }
    // A link that was already there is replaced, never written through.
    EXPECT_LT(trov::open_beneath("to_sentinel", O_WRONLY | O_TRUNC | O_NOFOLLOW), 0);
    EXPECT_EQ(errno, ELOOP);
    trov::BeneathPath where;
    ASSERT_EQ(trov::resolve_beneath("to_sentinel", where), 0);
    EXPECT_EQ(fchmodat(where.dirfd, where.name, 0777, AT_SYMLINK_NOFOLLOW), -1);
    if (geteuid() == 0) {
        EXPECT_EQ(fchownat(where.dirfd, where.name, 1234, 1234, AT_SYMLINK_NOFOLLOW), 0);
    }
    struct timespec ts[2] = {{5, 0}, {6, 0}};
    EXPECT_EQ(utimensat(where.dirfd, where.name, ts, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(unlinkat(where.dirfd, where.name, 0), 0);
    int fd = trov::open_beneath("to_sentinel", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    EXPECT_GE(fd, 0);
    close(fd);

    // Links staying inside still work for every kind of object.
    fd = trov::open_beneath("in/new", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat st;
    EXPECT_EQ(stat(tree.in_dest("sub/new").c_str(), &st), 0);
    ASSERT_EQ(trov::resolve_beneath("chain/deep/dir", where), 0);
    EXPECT_EQ(mkdirat(where.dirfd, where.name, 0755), 0);
    ASSERT_EQ(trov::resolve_beneath("in_dot/fifo", where), 0);
    EXPECT_EQ(mkfifoat(where.dirfd, where.name, 0644), 0);
    trov::BeneathPath target;
    ASSERT_EQ(trov::resolve_beneath("sub/back/file", target), 0);
    ASSERT_EQ(trov::resolve_beneath("in/hard", where), 0);
    EXPECT_EQ(linkat(target.dirfd, target.name, where.dirfd, where.name, 0), 0);
    EXPECT_EQ(stat(tree.in_dest("sub/deep/dir").c_str(), &st), 0);
    EXPECT_EQ(stat(tree.in_dest("sub/fifo").c_str(), &st), 0);
    EXPECT_EQ(stat(tree.in_dest("sub/hard").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
}

TEST_P(Beneath, OpenFollowsTheLastLinkOnlyInsideAndOnlyWhenAsked) {
    struct stat st;
    EXPECT_EQ(trov::stat_beneath("in", st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(trov::lstat_beneath("in", st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(trov::stat_beneath("to_sentinel", st), -1);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(trov::lstat_beneath("to_sentinel", st), 0);
    EXPECT_EQ(trov::stat_beneath("loop", st), -1);
    EXPECT_EQ(errno, ELOOP);
    // O_CREAT through a dangling inside link creates its target, inside.
    ASSERT_EQ(symlink("sub/made", tree.in_dest("dangling").c_str()), 0);
    int fd = trov::open_beneath("dangling", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(stat(tree.in_dest("sub/made").c_str(), &st), 0);
    // A directory named through an inside link opens as that directory.
    fd = trov::open_beneath("chain/deep", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(same_dir(fd, tree.in_dest("sub/deep")));
    close(fd);
}

TEST_P(Beneath, TrustAndAbsoluteNamesLiftTheRuleOnlyWhereAsked) {
    trov::BeneathPath where;
    const std::string abs_sentinel = tree.path("outside/sentinel");
    // -..: the user trusts the archive.
    ASSERT_TRUE(trov::open_beneath_root(tree.dest().c_str(), trov::BENEATH_TRUST));
    ASSERT_EQ(trov::resolve_beneath("out/sentinel", where), 0);
    EXPECT_TRUE(same_dir(where.dirfd, tree.path("outside")));
    EXPECT_STREQ(where.name, "sentinel");
    ASSERT_EQ(trov::resolve_beneath("../outside/dir/x", where), 0);
    EXPECT_TRUE(same_dir(where.dirfd, tree.path("outside/dir")));
    // -/: absolute names mean what they say; relative ones stay beneath.
    ASSERT_TRUE(trov::open_beneath_root(tree.dest().c_str(), trov::BENEATH_ABSOLUTE));
    ASSERT_EQ(trov::resolve_beneath(abs_sentinel.c_str(), where), 0);
    EXPECT_TRUE(same_dir(where.dirfd, tree.path("outside")));
    ASSERT_EQ(trov::resolve_beneath("/", where), 0);
    EXPECT_TRUE(same_dir(where.dirfd, "/"));
    EXPECT_STREQ(where.name, ".");
    EXPECT_EQ(trov::resolve_beneath("out/sentinel", where), EXDEV);
    // Without a root, paths resolve as the system does them.
    trov::close_beneath_root();
    ASSERT_EQ(trov::resolve_beneath(abs_sentinel.c_str(), where), 0);
    EXPECT_STREQ(where.name, "sentinel");
    EXPECT_EQ(trov::resolve_beneath("", where), ENOENT);
}

TEST_P(Beneath, RootMissingIsReported) {
    EXPECT_FALSE(trov::open_beneath_root(tree.in_dest("nowhere").c_str(), 0));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(trov::beneath_root_open());
}

INSTANTIATE_TEST_SUITE_P(Openat2AndWalk, Beneath, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Walk" : "Openat2"; });

}  // namespace

namespace {

long counted_openat2(int dirfd, const char* path, open_how* how, unsigned long size) {
    g_openat2_calls++;
    return syscall(SYS_openat2, dirfd, path, how, size);
}

// Members in one directory resolve it once; a removal through
// unlink_beneath, or forget_resolved_dirs after a change made elsewhere,
// makes the next resolution look afresh, so a directory replaced by a link
// to the outside is refused again.
TEST(BeneathReuse, DirectoriesAreReusedUntilTheTreeChanges) {
    TempTree tree;
    ASSERT_EQ(mkdir(tree.in_dest("d").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tree.in_dest("e").c_str(), 0755), 0);
    g_openat2_calls = 0;
    trov::set_openat2_call(counted_openat2);
    ASSERT_TRUE(trov::open_beneath_root(tree.dest().c_str(), 0));
    trov::BeneathPath a, b, c;
    ASSERT_EQ(trov::resolve_beneath("d/one", a), 0);
    ASSERT_EQ(trov::resolve_beneath("e/two", b), 0);
    ASSERT_EQ(trov::resolve_beneath("d/three", c), 0);
    EXPECT_EQ(g_openat2_calls, 2);
    EXPECT_EQ(a.dirfd, c.dirfd);

    // Removed through the module: the kept directory is dropped, but the
    // results already handed out stay usable.
    trov::BeneathPath d_itself;
    ASSERT_EQ(trov::resolve_beneath("d", d_itself), 0);
    ASSERT_EQ(trov::unlink_beneath(d_itself, AT_REMOVEDIR), 0);
    struct stat st;
    EXPECT_EQ(fstat(a.dirfd, &st), 0);
    ASSERT_EQ(symlink("../outside", tree.in_dest("d").c_str()), 0);
    trov::BeneathPath again;
    EXPECT_EQ(trov::resolve_beneath("d/sentinel", again), EXDEV);

    // Changed behind the module's back: forget_resolved_dirs.
    ASSERT_EQ(trov::resolve_beneath("e/four", again), 0);
    ASSERT_EQ(rename(tree.in_dest("e").c_str(), tree.in_dest("e.old").c_str()), 0);
    ASSERT_EQ(symlink("../outside", tree.in_dest("e").c_str()), 0);
    trov::forget_resolved_dirs();
    EXPECT_EQ(trov::resolve_beneath("e/sentinel", again), EXDEV);

    trov::close_beneath_root();
    trov::set_openat2_call(nullptr);
    EXPECT_TRUE(tree.outside_untouched());
}

}  // namespace
