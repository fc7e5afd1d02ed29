/*
 * Applies the owner, mode and times of made-up members to objects in a temporary tree and reads
 * the outcome back with lstat. The fixture opens the destination as the root for relative names,
 * routes owner changes through a counting function and plants two links that lead outside.
 * Directories are finished late, so a test has to flush, or move on to another member, before it
 * checks their final state. Settings, owner call, clock calls and error rules are shared by the
 * whole process and must be put back after use. Real owner changes to foreign ids need root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/errctl.h"
#include "base/settings.h"
#include "formats/filetypes.h"
#include "fs/beneath.h"
#include "fs/dirtimes.h"
#include "fs/metadata.h"
#include "member_info.h"
#include "temp_tree.h"

using trov::Problem;
using trov::testing::Member;
using trov::testing::problems;
using trov::testing::TempTree;

namespace {

// Owner changes as the seam sees them.
int g_chown_calls = 0;
// Refuses as the kernel does for an unprivileged caller, leaving the object as it was, so a test
// can see what is applied after a failed change.
int chown_fails(int, const char*, uid_t, gid_t) {
    g_chown_calls++;
    errno = EPERM;
    return -1;
}
// Counts the call and then really changes the owner. An empty name means that dirfd itself is the
// object, which fchownat accepts only with AT_EMPTY_PATH; for any other name a final symbolic link
// is changed itself and not followed.
int chown_counts(int dirfd, const char* name, uid_t uid, gid_t gid) {
    g_chown_calls++;
    return fchownat(dirfd, name, uid, gid, *name ? AT_SYMLINK_NOFOLLOW : AT_EMPTY_PATH);
}

class Apply : public ::testing::Test {
protected:
    // The settings are reset before the root is opened, so nothing a previous test switched on
    // takes part. Both links use relative targets that climb out of dest, one straight to a file
    // and one to the directory that holds it.
    void SetUp() override {
        trov::mutable_settings() = trov::Settings{};
        g_chown_calls = 0;
        trov::set_chown_call(chown_counts);
        ASSERT_TRUE(trov::open_beneath_root(tree.dest().c_str(), 0));
        tree.write_file("dest/file", "content", 0600);
        ASSERT_EQ(symlink("../outside/sentinel", tree.in_dest("evil").c_str()), 0);
        ASSERT_EQ(symlink("../outside", tree.in_dest("out").c_str()), 0);
    }
    // Pending directories are flushed first, while the root they lie beneath is still open and the
    // test's own owner call and settings still apply. The outside tree is checked last so that
    // damage done by the flush is noticed too.
    void TearDown() override {
        trov::flush_dir_times();
        trov::close_beneath_root();
        trov::set_chown_call(nullptr);
        trov::set_clock_calls({});
        trov::mutable_settings() = trov::Settings{};
        EXPECT_TRUE(tree.outside_untouched());
    }
    // Uses lstat, so a link is described itself. If the object is missing the test is marked
    // failed but goes on with an all-zero record.
    struct stat lstat_of(const std::string& rel) {
        struct stat st{};
        EXPECT_EQ(lstat(tree.in_dest(rel).c_str(), &st), 0) << rel;
        return st;
    }
    static void expect_time(const struct timespec& ts, const trov::FileTime& t, const char* what) {
        EXPECT_EQ(ts.tv_sec, t.sec) << what;
        EXPECT_EQ(ts.tv_nsec, t.nsec) << what;
    }
    TempTree tree;
};

// Covers both ends of the nanosecond range, 1 and 999999999, so a conversion to microseconds on
// the way would show.
TEST_F(Apply, TimesRoundTripWithNanoseconds) {
    ASSERT_EQ(mkfifo(tree.in_dest("fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(tree.in_dest("dir").c_str(), 0755), 0);
    Member file("file", trov::XT_FILE, 0644), fifo("fifo", trov::XT_FIFO, 0644), dir("dir", trov::XT_DIR, 0755);
    file.mtime(1234567890, 123456789);
    fifo.mtime(1, 999999999);
    dir.mtime(987654321, 1);
    for (Member* m : {&file, &fifo, &dir}) trov::set_modes(m->info);
    expect_time(lstat_of("file").st_mtim, file.info.f_mtime, "file mtime");
    expect_time(lstat_of("file").st_atim, file.info.f_atime, "file atime");
    expect_time(lstat_of("fifo").st_mtim, fifo.info.f_mtime, "fifo mtime");
    EXPECT_NE(lstat_of("dir").st_mtim.tv_sec, dir.info.f_mtime.sec);  // deferred
    // Creating an entry updates the directory's own mtime. Had the member's time been set at once,
    // this write would have overwritten it, which is why it waits for the flush.
    tree.write_file("dest/dir/child", "x", 0644);
    trov::flush_dir_times();
    expect_time(lstat_of("dir").st_mtim, dir.info.f_mtime, "dir mtime after its content");
}

// The member asks for 04777, yet the file keeps 0600 because restore_permissions is off. The owner
// depends on neither option and changes all the same.
TEST_F(Apply, WithoutPermissionsOrTimesOptionsNothingButTheOwnerChanges) {
    trov::mutable_settings().extraction.no_restore_times = 1;
    struct stat before = lstat_of("file");
    Member m("file", trov::XT_FILE, 04777);
    m.owner(1234, 4321);
    trov::set_modes(m.info);
    struct stat after = lstat_of("file");
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 4321u);
}

// Set-id and sticky bits survive the owner change, but never stay on a file
// whose owner change failed (unless it already had the member's owner).
TEST_F(Apply, SpecialModeBitsFollowTheOwnerChange) {
    // One member mode, the owner call in force, the member's owner and the mode expected on disk.
    // With a failed change 05755 becomes 01755: the set-user-id bit goes, while the sticky bit
    // gives nobody's rights away and stays.
    struct Case {
        int mode;
        trov::ChownCall chown;
        uint32_t uid;
        int expect;
    } cases[] = {
        {04755, chown_counts, 1234, 04755}, {06755, chown_counts, 1234, 06755},
        {01777, chown_counts, 1234, 01777}, {02711, chown_counts, 1234, 02711},
        {04755, chown_fails, 1234, 0755},   {06711, chown_fails, 1234, 0711},
        {05755, chown_fails, 1234, 01755},  {04755, chown_fails, 0, 04755},
        {0640, chown_fails, 1234, 0640},
    };
    trov::mutable_settings().extraction.restore_permissions = 1;
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a fresh file, since an owner or mode left by the previous case could
        // decide the result.
        std::string name = "f" + std::to_string(n++);
        tree.write_file("dest/" + name, "x", 0600);
        // The starting owner has to be 0 for certain: the case with uid 0 keeps 04755 despite the
        // failing call only because the file already belongs to the member's owner.
        ASSERT_EQ(chown(tree.in_dest(name).c_str(), 0, 0), 0);
        trov::set_chown_call(c.chown);
        Member m(name, trov::XT_FILE, c.mode);
        m.owner(c.uid, c.uid);
        trov::set_modes(m.info);
        struct stat st = lstat_of(name);
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.expect)) << std::oct << c.mode << " uid " << c.uid;
        EXPECT_EQ(st.st_uid, c.chown == chown_counts ? c.uid : 0u);
    }
}

// The same member is applied three times, so the settings alone decide whether the owner call is
// reached.
TEST_F(Apply, OwnersAreChangedOnlyByRootAndNotWithNochown) {
    trov::mutable_settings().extraction.restore_permissions = 1;
    Member m("file", trov::XT_FILE, 04755);
    m.owner(1234, 1234);
    trov::mutable_settings().derived.internal_uid = 1000;  // the extracting user is not root
    trov::set_modes(m.info);
    EXPECT_EQ(g_chown_calls, 0);
    // No owner change was tried and so none failed, which is why the set-user-id bit stays
    // although the file belongs to 0 and the member to 1234.
    EXPECT_EQ(lstat_of("file").st_mode & 07777, 04755u);
    EXPECT_EQ(lstat_of("file").st_uid, 0u);
    trov::mutable_settings().derived.internal_uid = 0;
    trov::mutable_settings().extraction.nochown = 1;
    trov::set_modes(m.info);
    EXPECT_EQ(g_chown_calls, 0);
    trov::mutable_settings().extraction.nochown = 0;
    trov::set_modes(m.info);
    EXPECT_EQ(g_chown_calls, 1);
    EXPECT_EQ(lstat_of("file").st_uid, 1234u);
}

// A directory without owner write permission could not take its own entries from an ordinary user,
// so 0555 is first applied as 0555 | 0200 = 0755 and the exact mode follows once the directory is
// finished.
TEST_F(Apply, ReadOnlyDirectoryStaysWritableUntilItIsFinished) {
    trov::mutable_settings().extraction.restore_permissions = 1;
    for (const char* d : {"ro", "sgid_ok", "sgid_failed"}) ASSERT_EQ(mkdir(tree.in_dest(d).c_str(), 0700), 0);
    Member ro("ro/", trov::XT_DIR, 0555);
    trov::set_modes(ro.info);
    EXPECT_EQ(lstat_of("ro").st_mode & 07777, 0755u);
    tree.write_file("dest/ro/child", "x", 0644);
    // This member does not lie below ro/, so applying it is what finishes ro. No flush has
    // happened yet when the next line finds 0555.
    Member ok("sgid_ok/", trov::XT_DIR, 02775);
    trov::set_modes(ok.info);
    EXPECT_EQ(lstat_of("ro").st_mode & 07777, 0555u);  // finished: extraction moved past it
    EXPECT_EQ(lstat_of("sgid_ok").st_mode & 07777, 02775u);
    trov::set_chown_call(chown_fails);
    Member failed("sgid_failed/", trov::XT_DIR, 02775);
    failed.owner(1234, 1234);
    trov::set_modes(failed.info);
    EXPECT_EQ(lstat_of("sgid_failed").st_mode & 07777, 0775u);
    // Finishing must not bring back what was withheld: sgid_failed was asked for 02775, lost the
    // set-group-id bit with the failed owner change and has to stay at 0775.
    trov::flush_dir_times();
    EXPECT_EQ(lstat_of("sgid_ok").st_mode & 07777, 02775u);
    EXPECT_EQ(lstat_of("sgid_failed").st_mode & 07777, 0775u);
}

// Each attribute is checked on both the link and the file it names, because a call that followed
// the link would succeed just as well and only the target would tell.
TEST_F(Apply, SymbolicLinksGetTheirOwnerAndTimesButNoModesAndTargetsStayAlone) {
    trov::mutable_settings().extraction.restore_permissions = 1;
    ASSERT_EQ(symlink("file", tree.in_dest("lnk").c_str()), 0);
    struct stat file_before = lstat_of("file");
    Member m("lnk", trov::XT_SLINK, 0777);
    m.link_to("file").owner(1234, 1234);
    trov::set_modes(m.info);
    struct stat file_after = lstat_of("file"), link_after = lstat_of("lnk");
    EXPECT_EQ(link_after.st_uid, 1234u);
    EXPECT_EQ(link_after.st_mtim.tv_sec, 1222222222);
    EXPECT_EQ(link_after.st_mtim.tv_nsec, 222222222);
    EXPECT_EQ(file_after.st_uid, 0u);
    EXPECT_EQ(file_after.st_mode, file_before.st_mode);
    EXPECT_EQ(file_after.st_mtim.tv_nsec, file_before.st_mtim.tv_nsec);
}

// A member whose name on disk is a link to the outside (left there, or
// planted by the archive): nothing is applied through it.
TEST_F(Apply, NothingIsAppliedThroughALinkInTheWay) {
    trov::mutable_settings().extraction.restore_permissions = 1;
    ::testing::internal::CaptureStderr();
    // The type given by the member does not match what lies on disk, as it is a link in every
    // round. The type must not steer any of the code paths into following it.
    for (uint32_t type : {trov::XT_FILE, trov::XT_LINK, trov::XT_DIR, trov::XT_FIFO}) {
        Member m("evil", type, 06777);
        m.owner(1234, 1234);
        trov::set_modes(m.info);
        // Here the last name is an ordinary file and the link sits in the middle of the path, so
        // refusing to follow only the final component would not be enough.
        Member via_dir("out/sentinel", type, 06777);
        via_dir.owner(1234, 1234);
        trov::set_modes(via_dir.info);
    }
    // Flushed before the capture ends, so that messages printed while directories are being
    // finished are caught as well.
    trov::flush_dir_times();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("'evil' is not the directory that was extracted, skipping ...\n"), std::string::npos);
    EXPECT_NE(err.find("'out/sentinel' is not the directory that was extracted, skipping ...\n"),
              std::string::npos);
    EXPECT_TRUE(tree.outside_untouched());
    EXPECT_TRUE(S_ISLNK(lstat_of("evil").st_mode));
}

TEST_F(Apply, FailuresAreCountedQuietly) {
    trov::mutable_settings().extraction.restore_permissions = 1;
    // The problem counters run on through the whole process, so only the difference from these
    // starting values means anything.
    int times = problems(Problem::time_set), modes = problems(Problem::mode_set);
    Member m("missing", trov::XT_FILE, 0644);
    ::testing::internal::CaptureStderr();
    trov::set_modes(m.info);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(problems(Problem::time_set), times + 1);  // the second attempt is not counted again
    EXPECT_EQ(problems(Problem::mode_set), modes + 1);
    // Error control decides per name.
    trov::add_error_rule_line("SETTIME|SETMODE miss*");
    // The rule pattern miss* matches this member's name, so the second run fails in the same way
    // but leaves both counters where the first run put them.
    trov::set_modes(m.info);
    trov::clear_error_rules();
    EXPECT_EQ(problems(Problem::time_set), times + 1);
    EXPECT_EQ(problems(Problem::mode_set), modes + 1);
}

TEST_F(Apply, SetTimesWorkOnTheObjectItself) {
    ASSERT_EQ(symlink("file", tree.in_dest("lnk").c_str()), 0);
    struct stat file_before = lstat_of("file");
    // The slots are access, modification and change time, in that order.
    trov::FileTimes t{{{10, 1}, {20, 2}, {30, 3}}};
    ASSERT_EQ(trov::set_times_raw("lnk", t), 0);
    expect_time(lstat_of("lnk").st_mtim, t.t[1], "link mtime");
    expect_time(lstat_of("lnk").st_atim, t.t[0], "link atime");
    EXPECT_EQ(lstat_of("file").st_mtim.tv_nsec, file_before.st_mtim.tv_nsec);
    ASSERT_EQ(trov::clear_times("file"), 0);
    EXPECT_EQ(lstat_of("file").st_mtim.tv_sec, 0);
    EXPECT_EQ(lstat_of("file").st_atim.tv_sec, 0);
    Member m("file", trov::XT_FILE, 0644);
    ASSERT_EQ(trov::set_times("file", m.info), 0);
    expect_time(lstat_of("file").st_mtim, m.info.f_mtime, "set_times");
    // The last component may be a link, since times can be set on a link itself. The sentinel is
    // covered by the check in TearDown.
    EXPECT_EQ(trov::set_times_raw("evil", t), 0);  // the link, not the sentinel
    // A link in the middle of the path would lead out of the root, and that is refused with EXDEV.
    EXPECT_EQ(trov::set_times_raw("out/sentinel", t), -1);
    EXPECT_EQ(errno, EXDEV);
}

// Unlike the quiet failures of set_modes, each failure here prints a message. A final link is
// refused as well, where set_times_raw accepts it, so three failures are counted.
TEST_F(Apply, SetPermissionsReportsFailure) {
    EXPECT_TRUE(trov::set_permissions("file", 0751));
    EXPECT_EQ(lstat_of("file").st_mode & 07777, 0751u);
    int before = problems(Problem::mode_set);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(trov::set_permissions("nope", 0644));
    EXPECT_FALSE(trov::set_permissions("evil", 0777));
    EXPECT_FALSE(trov::set_permissions("out/sentinel", 0777));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": No such file or directory. Can't set permission for 'nope'.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Can't set permission for 'evil'.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Can't set permission for 'out/sentinel'.\n"), std::string::npos) << err;
    EXPECT_EQ(problems(Problem::mode_set), before + 3);
}

TEST_F(Apply, CreateSymlinkMakesTheLinkBeneathOnly) {
    // The umask can only be read by setting it, so the old value is put back at once.
    mode_t umask_before = umask(022);
    umask(umask_before);
    Member m("sym", trov::XT_SLINK, 0777);
    // The target is stored as plain text and may point anywhere; only the place where the link
    // itself is created is confined to the root.
    m.link_to("/anywhere/at/all");
    ASSERT_EQ(trov::create_symlink(m.info), 0);
    char buf[64] = {};
    // readlink adds no terminator. The zeroed buffer and the one byte held back make sure that the
    // text ends.
    ASSERT_GT(readlink(tree.in_dest("sym").c_str(), buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "/anywhere/at/all");
    // An existing name is reported with EEXIST and not replaced.
    EXPECT_EQ(trov::create_symlink(m.info), -1);
    EXPECT_EQ(errno, EEXIST);
    Member evil("out/planted", trov::XT_SLINK, 0777);
    evil.link_to("x");
    EXPECT_EQ(trov::create_symlink(evil.info), -1);
    EXPECT_EQ(errno, EXDEV);
    mode_t now = umask(0);
    umask(now);
    EXPECT_EQ(now, umask_before) << "the umask is restored";
}

TEST_F(Apply, ResetAtimeRestoresTheRecordedTimes) {
    int fd = open(tree.in_dest("file").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Member m("file", trov::XT_FILE, 0600);
    trov::reset_atime(fd, m.info);
    close(fd);
    expect_time(lstat_of("file").st_atim, m.info.f_atime, "atime");
    expect_time(lstat_of("file").st_mtim, m.info.f_mtime, "mtime");
    ASSERT_EQ(symlink("file", tree.in_dest("lnk").c_str()), 0);
    struct stat before = lstat_of("lnk");
    Member link("lnk", trov::XT_SLINK, 0777);
    // Without a descriptor a symbolic link keeps the times it has. The member's 222222222
    // nanoseconds would show up if they had been applied.
    trov::reset_atime(-1, link.info);
    EXPECT_EQ(lstat_of("lnk").st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// -ctime moves the clock; here only a recording stand-in does.
struct FakeClock {
    // The state is static because the clock functions are installed without an object to work on.
    // It holds the times that were set, in order, and what the clock reads now.
    static inline std::vector<struct timespec> sets;
    static inline struct timespec now;
    static inline bool get_fails;
    static int get(struct timespec* t) {
        if (get_fails) return errno = EPERM, -1;
        *t = now;
        return 0;
    }
    // Records the time exactly as requested and only then lets the clock run on, so the tests can
    // compare sets with the values they expect.
    static int set(const struct timespec* t) {
        sets.push_back(*t);
        now = *t;
        now.tv_nsec += 300000000;  // the call made at that time takes 0.3 s
        // Keeps the nanoseconds below one second: 0.8 s plus 0.3 s would be stored as 1 s and
        // 100000000 ns.
        if (now.tv_nsec >= 1000000000) now.tv_nsec -= 1000000000, now.tv_sec++;
        return 0;
    }
    // Starts a new scenario: forgets earlier calls, turns failure off again and registers both
    // functions.
    static void install(struct timespec start) {
        sets.clear();
        now = start;
        get_fails = false;
        trov::set_clock_calls({get, set});
    }
};

TEST_F(Apply, ChangeTimeMovesTheClockThereAndBack) {
    trov::mutable_settings().selection.ctime = 1;
    FakeClock::install({100, 900000000});
    trov::FileTimes t{{{10, 1}, {20, 2}, {50, 200000000}}};
    // The clock reads 100.9, is set to 50.2 and then shows 50.5. The 0.3 s that passed there are
    // added to the starting time, so going back does not lose them.
    ASSERT_EQ(trov::set_times_raw("file", t), 0);
    ASSERT_EQ(FakeClock::sets.size(), 2u);
    EXPECT_EQ(FakeClock::sets[0].tv_sec, 50);
    EXPECT_EQ(FakeClock::sets[0].tv_nsec, 200000000);
    // start 100.9 + 0.3 s spent at the change time = 101.2
    EXPECT_EQ(FakeClock::sets[1].tv_sec, 101);
    EXPECT_EQ(FakeClock::sets[1].tv_nsec, 200000000);
    expect_time(lstat_of("file").st_mtim, t.t[1], "mtime");

    // Creating a link sets a change time too, so it has to go through the same two steps: to the
    // member's f_ctime, then back to 7 + 0.3 = 7.3.
    FakeClock::install({7, 0});
    Member m("sym", trov::XT_SLINK, 0777);
    m.link_to("file");
    ASSERT_EQ(trov::create_symlink(m.info), 0);
    ASSERT_EQ(FakeClock::sets.size(), 2u);
    EXPECT_EQ(FakeClock::sets[0].tv_sec, m.info.f_ctime.sec);
    EXPECT_EQ(FakeClock::sets[0].tv_nsec, m.info.f_ctime.nsec);
    EXPECT_EQ(FakeClock::sets[1].tv_sec, 7);
    EXPECT_EQ(FakeClock::sets[1].tv_nsec, 300000000);

    FakeClock::install({7, 0});
    // Has to come after install, which resets the flag. The file times are still set and the call
    // succeeds; only the clock is not moved, as there would be no known time to return to.
    FakeClock::get_fails = true;  // an unreadable clock is left alone
    EXPECT_EQ(trov::set_times_raw("file", t), 0);
    EXPECT_TRUE(FakeClock::sets.empty());
    trov::mutable_settings().selection.ctime = 0;
    FakeClock::install({7, 0});
    EXPECT_EQ(trov::set_times_raw("file", t), 0);
    EXPECT_TRUE(FakeClock::sets.empty());
}

}  // namespace
