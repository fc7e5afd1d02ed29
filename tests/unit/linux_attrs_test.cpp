// Extended attributes, ACLs and inode flags of real files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "base/archive_stats.h"
#include "formats/filetypes.h"
#include "formats/header_types.h"
#include "formats/props.h"
#include "fs/acls.h"
#include "fs/fflags.h"
#include "fs/xattrs.h"
#include "temp_tree.h"

using namespace trov;

namespace {

int problems(Problem p) { return archive_stats().problems[static_cast<int>(p)].load(); }

// Each test gets a regular file f, a directory d and a symbolic link l pointing to f, with the
// problem counters set to zero so that exact counts can be expected.
class LinuxAttrs : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto& c : archive_stats().problems) c.store(0);
        tree_.write_file("f", "data", 0644);
        mkdir(tree_.path("d").c_str(), 0755);
        symlink("f", tree_.path("l").c_str());
        info_ = FileInfo{};
    }
    // Drops stub calls a test may have installed, so that they do not reach the next one.
    void TearDown() override { set_xattr_calls(XattrCalls{nullptr, nullptr}); }
    // The probe leaves user.probe behind on f, and the first test counts it among the attributes
    // it reads back.
    bool user_xattrs_work() { return setxattr(path("f").c_str(), "user.probe", "1", 1, 0) == 0; }
    std::string path(const char* rel) { return tree_.path(rel); }
    // The list ends at an entry with a null name, and a null list gives an empty map. Values are
    // copied by length, since they may contain NUL bytes.
    std::map<std::string, std::string> read_back(const FileInfo& info) {
        std::map<std::string, std::string> m;
        for (const Xattr* x = info.f_xattr; x && x->name; x++) m[x->name] = std::string(x->value, x->value_len);
        return m;
    }
    trov::testing::TempTree tree_;
    FileInfo info_;
};

TEST_F(LinuxAttrs, XattrsReadWithBinaryAndEmptyValues) {
    if (!user_xattrs_work()) GTEST_SKIP() << "no user xattrs here";
    std::string f = path("f");
    ASSERT_EQ(setxattr(f.c_str(), "user.bin", "a\0b\xff", 4, 0), 0);
    ASSERT_EQ(setxattr(f.c_str(), "user.empty", "", 0, 0), 0);
    ASSERT_TRUE(get_xattrs(f.c_str(), info_));
    auto m = read_back(info_);
    // Stands for user.bin, user.empty and user.probe. This check also gives the empty value below
    // its meaning, because m["user.empty"] would yield "" for a missing name too.
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(m["user.bin"], std::string("a\0b\xff", 4));
    EXPECT_EQ(m["user.empty"], "");
    EXPECT_EQ(m["user.probe"], "1");
    EXPECT_TRUE(info_.f_xflags & XF_XATTR);
    // Values are NUL-terminated for the text users.
    for (const Xattr* x = info_.f_xattr; x->name; x++) EXPECT_EQ(x->value[x->value_len], '\0');

    // The link itself has none; its target's are not taken.
    FileInfo link{};
    ASSERT_TRUE(get_xattrs(path("l").c_str(), link));
    EXPECT_EQ(link.f_xattr, nullptr);
    EXPECT_FALSE(link.f_xflags & XF_XATTR);
    EXPECT_EQ(problems(Problem::xattr_read), 0);
}

TEST_F(LinuxAttrs, XattrsAppliedAndFailuresCounted) {
    if (!user_xattrs_work()) GTEST_SKIP() << "no user xattrs here";
    // With true as the last argument the security.capability entry is passed over: it is not set,
    // and it does not count as a failure. The list needs its null entry as the end mark.
    Xattr list[] = {{"user.one", "1", 1}, {"user.two", "22", 2}, {"security.capability", "junk", 4},
                    {nullptr, nullptr, 0}};
    std::string d = path("d");
    EXPECT_EQ(apply_xattrs(d.c_str(), list, true), 0);
    char buf[8];
    EXPECT_EQ(getxattr(d.c_str(), "user.two", buf, sizeof buf), 2);
    EXPECT_EQ(getxattr(d.c_str(), "security.capability", buf, sizeof buf), -1);
    EXPECT_EQ(problems(Problem::xattr_set), 0);

    // user.* cannot go on a symbolic link: both count, neither is fatal.
    Xattr user_only[] = {{"user.one", "1", 1}, {"user.two", "2", 1}, {nullptr, nullptr, 0}};
    // The result is the number of attributes that could not be set. The second one is still tried
    // after the first fails, hence 2.
    EXPECT_EQ(apply_xattrs(path("l").c_str(), user_only, false), 2);
    EXPECT_EQ(problems(Problem::xattr_set), 2);

    // A descriptor opened for reading is enough to set attributes; the name is passed beside it.
    int fd = open(path("f").c_str(), O_RDONLY);
    EXPECT_EQ(apply_xattrs_fd(fd, "f", user_only, false), 0);
    EXPECT_EQ(fgetxattr(fd, "user.one", buf, sizeof buf), 1);
    close(fd);
}

ssize_t failing_list(const char*, char*, size_t) {
    errno = EIO;
    return -1;
}
// Stands for a file system without extended attributes, which is a normal condition and not a read
// error.
ssize_t unsupported_list(const char*, char*, size_t) {
    errno = ENOTSUP;
    return -1;
}
// Two names; the second vanishes between listing and reading.
ssize_t two_names(const char*, char* names, size_t size) {
    // sizeof counts the literal's own final NUL, so both names are terminated: 7 + 10 = 17 bytes.
    // A call with size 0 asks for the length needed, as with listxattr.
    static const char text[] = "user.a\0user.gone";
    if (size == 0) return sizeof text;
    std::memcpy(names, text, sizeof text);
    return sizeof text;
}
// Answers ENODATA for the vanished name, as the system does for a missing attribute. For user.a a
// size of 0 returns the length alone.
ssize_t only_a(const char*, const char* name, void* value, size_t size) {
    if (std::strcmp(name, "user.a") != 0) {
        errno = ENODATA;
        return -1;
    }
    if (size) std::memcpy(value, "A", 1);
    return 1;
}

TEST_F(LinuxAttrs, XattrReadFailuresAreReportedUnsupportedIsNot) {
    set_xattr_calls(XattrCalls{failing_list, nullptr});
    EXPECT_FALSE(get_xattrs(path("f").c_str(), info_));
    EXPECT_EQ(problems(Problem::xattr_read), 1);
    EXPECT_EQ(info_.f_xattr, nullptr);

    set_xattr_calls(XattrCalls{unsupported_list, nullptr});
    EXPECT_TRUE(get_xattrs(path("f").c_str(), info_));
    // The count is still 1 from the EIO case, so the unsupported case added nothing.
    EXPECT_EQ(problems(Problem::xattr_read), 1);

    // A name that vanishes between the two calls is left out quietly, and the attribute that could
    // be read is kept.
    set_xattr_calls(XattrCalls{two_names, only_a});
    EXPECT_TRUE(get_xattrs(path("f").c_str(), info_));
    auto m = read_back(info_);
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m["user.a"], "A");
}

// Archived ACL text becomes text with numeric ids for this system. A fourth field holds the stored
// id and serves when the name is unknown here: "user:root:rw-:4711" gives user 0, while
// "user:no-such-user-x:r--:4711" gives user 4711. Without that field an unknown name makes the
// whole text fail. One-letter tags, blanks after a comma and newlines between entries are accepted
// and rewritten in the long form.
TEST(AclText, ToLocalForm) {
    struct Case {
        const char* text;
        bool ok;
        const char* local;
    } cases[] = {
        {"user::rwx,group::r-x,other::r--", true, "user::rwx,group::r-x,other::r--"},
        // A known name wins over the id stored with it.
        {"user:root:rw-:4711,group::r--,mask::rw-,other::---", true, "user:0:rw-,group::r--,mask::rw-,other::---"},
        // An unknown name falls back to its id.
        {"user:no-such-user-x:r--:4711,group:no-such-group-x:rw-:815", true, "user:4711:r--,group:815:rw-"},
        {"u::rw-, g::r--\no::---", true, "user::rw-,group::r--,other::---"},
        {"user:1234:rwx", true, "user:1234:rwx"},
        {"user:no-such-user-x:rwx", false, ""},
        {"user::rwz", false, ""},
        {"owner::rwx", false, ""},
        {"mask:joe:rwx", false, ""},
        {"user", false, ""},
        {"user:a:b:c:d:e", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string local;
        bool ok = acl_text_to_local(c.text, &local);
        EXPECT_EQ(ok, c.ok) << c.text;
        // On failure the output string is not compared.
        if (c.ok) {
            EXPECT_EQ(local, c.local) << c.text;
        }
    }
}

TEST_F(LinuxAttrs, AclsRoundTrip) {
    if (!acls_supported()) GTEST_SKIP() << "built without libacl";
    std::string f = path("f"), d = path("d");
    info_.f_filetype = F_FILE;
    ASSERT_TRUE(get_acls(f.c_str(), info_));
    // A plain mode of 0644 is not reported as an ACL, so ordinary files get no ACL record.
    EXPECT_EQ(info_.f_acl_access, nullptr) << "permission bits only: no ACL";
    EXPECT_FALSE(info_.f_xflags & (XF_ACL_ACCESS | XF_ACL_DEFAULT));

    const char* text = "user::rw-,user:no-such-user-x:r--:4711,group::r--,mask::r--,other::---";
    ASSERT_TRUE(apply_acl_text(f.c_str(), text, false));
    ASSERT_TRUE(get_acls(f.c_str(), info_));
    ASSERT_NE(info_.f_acl_access, nullptr);
    // The file system keeps ids and not names, so the unknown name is gone when the ACL is read
    // back. The number 4711 takes its place and also follows as the stored id.
    EXPECT_STREQ(info_.f_acl_access, "user::rw-,user:4711:r--:4711,group::r--,mask::r--,other::---");
    EXPECT_TRUE(info_.f_xflags & XF_ACL_ACCESS);
    EXPECT_EQ(info_.f_acl_default, nullptr);

    // A default ACL without a mask gets the computed one.
    FileInfo dir{};
    dir.f_filetype = F_DIR;
    // The mask is the union of the group entries: r-x for the owning group and rwx for group 4712
    // make mask::rwx. It is added after the groups.
    ASSERT_TRUE(apply_acl_text(d.c_str(), "user::rwx,group::r-x,group:4712:rwx:4712,other::r-x", true));
    ASSERT_TRUE(get_acls(d.c_str(), dir));
    // Setting a default ACL leaves the directory's own access ACL as plain permission bits.
    EXPECT_EQ(dir.f_acl_access, nullptr);
    ASSERT_NE(dir.f_acl_default, nullptr);
    EXPECT_STREQ(dir.f_acl_default, "user::rwx,group::r-x,group:4712:rwx:4712,mask::rwx,other::r-x");
    EXPECT_TRUE(dir.f_xflags & XF_ACL_DEFAULT);
    EXPECT_EQ(problems(Problem::bad_acl), 0);
    EXPECT_EQ(problems(Problem::acl_set), 0);
}

TEST_F(LinuxAttrs, AclFailuresCounted) {
    if (!acls_supported()) GTEST_SKIP() << "built without libacl";
    EXPECT_FALSE(apply_acl_text(path("f").c_str(), "user::rw-,bogus", false));
    EXPECT_EQ(problems(Problem::bad_acl), 1);
    // Two user-owner entries: text that parses but is no valid ACL.
    EXPECT_FALSE(apply_acl_text(path("f").c_str(), "user::rw-,user::r--,group::r--,other::---", false));
    EXPECT_EQ(problems(Problem::bad_acl), 2);
    // A default ACL only goes on a directory.
    EXPECT_FALSE(apply_acl_text(path("f").c_str(), "user::rw-,group::r--,other::---", true));
    // The text itself is valid here, so the failure counts as acl_set and not as bad_acl.
    EXPECT_EQ(problems(Problem::acl_set), 1);
    // Symbolic links carry none and are not followed.
    FileInfo link{};
    link.f_filetype = F_SLINK;
    EXPECT_TRUE(get_acls(path("l").c_str(), link));
    EXPECT_EQ(link.f_acl_access, nullptr);
}

TEST_F(LinuxAttrs, FileFlagsNodump) {
    // Puts the earlier format back however the test ends; a skip or a failed ASSERT returns early
    // and would miss a plain call at the bottom. The member initializer saves the old type before
    // the constructor body changes it.
    struct Props {
        int saved = props_type();
        Props() { set_props(H_EXUSTAR); }
        ~Props() { set_props(saved); }
    } exustar;
    std::string f = path("f");
    uint32_t flags = 1;
    ASSERT_TRUE(read_fflags(f.c_str(), S_IFREG, &flags));
    // Doubles as the probe: where the flag cannot be set, the rest of the test has nothing to
    // check.
    if (!write_fflags(f.c_str(), FS_NODUMP_FL)) GTEST_SKIP() << "no inode flags here: " << strerror(errno);
    info_.f_type = S_IFREG;
    get_file_fflags(f.c_str(), info_);
    EXPECT_TRUE(info_.f_fflags & FS_NODUMP_FL);
    EXPECT_TRUE(info_.f_flags & F_NODUMP);
    EXPECT_TRUE(info_.f_xflags & XF_FFLAGS);
    // Bits the file system keeps for itself survive a set.
    uint32_t before = info_.f_fflags & ~settable_fflags();
    ASSERT_TRUE(write_fflags(f.c_str(), 0));
    ASSERT_TRUE(read_fflags(f.c_str(), S_IFREG, &flags));
    // Writing 0 clears FS_NODUMP_FL, but bits outside settable_fflags() stay, so the value read
    // back need not be 0.
    EXPECT_EQ(flags, before);
    FileInfo plain{};
    plain.f_type = S_IFREG;
    get_file_fflags(f.c_str(), plain);
    EXPECT_FALSE(plain.f_flags & F_NODUMP);
    // A format that cannot carry flags gets no request for them.
    set_props(H_USTAR);
    ASSERT_TRUE(write_fflags(f.c_str(), FS_NODUMP_FL));
    FileInfo in_ustar{};
    in_ustar.f_type = S_IFREG;
    get_file_fflags(f.c_str(), in_ustar);
    // F_NODUMP is noted whatever the format, because it describes the file. XF_FFLAGS asks for a
    // record and so depends on what the format can store.
    EXPECT_TRUE(in_ustar.f_flags & F_NODUMP);
    EXPECT_FALSE(in_ustar.f_xflags & XF_FFLAGS);
    set_props(H_EXUSTAR);
    // Links and special files have none, and are not opened to ask.
    ASSERT_TRUE(read_fflags(path("l").c_str(), S_IFLNK, &flags));
    // Success with flags of 0 means "none", which spares callers a special case for links and
    // devices.
    EXPECT_EQ(flags, 0u);
    ASSERT_TRUE(read_fflags("/dev/null", S_IFCHR, &flags));
    EXPECT_EQ(flags, 0u);
    EXPECT_FALSE(write_fflags(path("l").c_str(), FS_NODUMP_FL)) << "a link is not followed";
}

}  // namespace
