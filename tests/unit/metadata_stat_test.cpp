/*
 * Checks how stat data become a member record, first from hand-made stat structures and then from
 * real files in a temporary tree. The base fixture resets the settings, chooses the archive format
 * and forgets the current device; the second one adds a file, a link to it and a dangling link.
 * Settings, format, current device and noted archive identity are shared by the whole process, so
 * a test that needs a certain state has to set it before the call it examines.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/settings.h"
#include "formats/filetypes.h"
#include "formats/header_types.h"
#include "formats/props.h"
#include "fs/metadata.h"
#include "temp_tree.h"

using trov::FileInfo;
using trov::testing::TempTree;

namespace {

class StatToInfo : public ::testing::Test {
protected:
    // With -1 no device has been recorded, and the next object that is converted supplies it.
    void SetUp() override {
        trov::mutable_settings() = trov::Settings{};
        trov::set_props(trov::H_CPIO);  // stores every type, no second look
        trov::set_current_device(-1);
    }
    void TearDown() override { trov::mutable_settings() = trov::Settings{}; }
    // Each field has its own value, so a mixed-up assignment shows. Size and device number are
    // filled in for every type, which lets a test see that they are cleared where they do not
    // belong. The 8 blocks of 512 bytes match the 4096 bytes exactly, so the file does not look
    // sparse.
    static struct stat base_stat(mode_t mode) {
        struct stat st{};
        st.st_mode = mode;
        st.st_dev = 0x801;
        st.st_ino = 0x123456789ULL;
        st.st_nlink = 3;
        st.st_uid = 1001;
        st.st_gid = 1002;
        st.st_size = 4096;
        st.st_blocks = 8;
        st.st_rdev = makedev(8, 17);
        st.st_atim = {1700000000, 1};
        st.st_mtim = {1700000001, 999999999};
        st.st_ctim = {1700000002, 500};
        return st;
    }
    // A record full of leftovers, as a reused scratch record would be.
    static FileInfo dirty_info() {
        // Any field the conversion forgets to set keeps the 0x5A pattern and fails a comparison.
        // The two name pointers are cleared because the pattern would not be a valid address if a
        // message used one.
        FileInfo info;
        std::memset(&info, 0x5A, sizeof info);
        info.f_sname = nullptr;
        info.f_name = nullptr;
        return info;
    }
};

// filetype is the coarse class that several types share, xftype the exact type. The two flags tell
// whether the device number and the size survive the conversion.
struct TypeCase {
    mode_t type;
    uint32_t filetype, xftype;
    bool keeps_rdev, has_size;
};

TEST_F(StatToInfo, MapsEveryFileTypeAndWhatItCarries) {
    // The rows with a bare number are modes without an S_IF name here. 0030000 matches no known
    // type and gives XT_BAD, 0 gives XT_NONE; both are still converted successfully and keep their
    // device number like the other special types.
    const TypeCase cases[] = {
        {S_IFIFO, trov::F_SPECIAL, trov::XT_FIFO, false, false},
        {S_IFCHR, trov::F_SPECIAL, trov::XT_CHR, true, false},
        {S_IFDIR, trov::F_DIR, trov::XT_DIR, false, false},
        {S_IFBLK, trov::F_SPECIAL, trov::XT_BLK, true, false},
        {S_IFREG, trov::F_FILE, trov::XT_FILE, false, true},
        {S_IFLNK, trov::F_SLINK, trov::XT_SLINK, false, false},
        {S_IFSOCK, trov::F_SPECIAL, trov::XT_SOCK, true, false},
        {0160000, trov::F_SPECIAL, trov::XT_WHT, true, false},
        {0030000, trov::F_SPECIAL, trov::XT_BAD, true, false},
        {0, trov::F_SPECIAL, trov::XT_NONE, true, false},
    };
    for (const TypeCase& c : cases) {
        // Set-id bits are mixed into the type so that the split is checked as well: f_type must
        // get the type bits alone and f_mode the remaining 06755.
        struct stat st = base_stat(c.type | 06755);
        // A new dirty record for each type, since a used one would already hold right values from
        // the round before.
        FileInfo info = dirty_info();
        ASSERT_TRUE(trov::stat_to_info(st, info)) << std::oct << c.type;
        EXPECT_EQ(info.f_filetype, c.filetype) << std::oct << c.type;
        EXPECT_EQ(info.f_xftype, c.xftype) << std::oct << c.type;
        EXPECT_EQ(info.f_rxftype, c.xftype) << std::oct << c.type;
        EXPECT_EQ(info.f_mode, 06755);
        EXPECT_EQ(info.f_type, static_cast<int>(c.type));
        EXPECT_EQ(info.f_rdev, c.keeps_rdev ? makedev(8, 17) : 0u) << std::oct << c.type;
        EXPECT_EQ(info.f_rdevmaj, c.keeps_rdev ? 8u : 0u);
        EXPECT_EQ(info.f_rdevmin, c.keeps_rdev ? 17u : 0u);
        EXPECT_EQ(info.f_size, c.has_size ? 4096 : 0) << std::oct << c.type;
        EXPECT_EQ(info.f_rsize, info.f_size);
        EXPECT_EQ(info.f_contoffset, 0);
        EXPECT_EQ(info.f_flags, 0u) << std::oct << c.type;
        EXPECT_EQ(info.f_typeflag, 0);
        EXPECT_EQ(info.f_xflags, trov::props().pr_xhdflags);
        EXPECT_EQ(info.f_fflags, 0u);
        EXPECT_EQ(info.f_uname, nullptr);
        EXPECT_EQ(info.f_umaxlen, 0u);
        EXPECT_EQ(info.f_gname, nullptr);
        EXPECT_EQ(info.f_gmaxlen, 0u);
        EXPECT_EQ(info.f_dev, 0x801u);
        EXPECT_EQ(info.f_ino, 0x123456789ULL);
        EXPECT_EQ(info.f_nlink, 3);
        EXPECT_EQ(info.f_uid, 1001u);
        EXPECT_EQ(info.f_gid, 1002u);
        EXPECT_EQ(info.f_atime.sec, 1700000000);
        EXPECT_EQ(info.f_atime.nsec, 1);
        EXPECT_EQ(info.f_mtime.sec, 1700000001);
        EXPECT_EQ(info.f_mtime.nsec, 999999999);
        EXPECT_EQ(info.f_ctime.nsec, 500);
        // These fields are only checked for directories: they must say that no content list has
        // been read yet, not hold leftovers that would be taken for one.
        if (c.type == S_IFDIR) {
            EXPECT_EQ(info.f_dir, nullptr);
            EXPECT_EQ(info.f_dirinos, nullptr);
            EXPECT_EQ(info.f_dirlen, 0);
            EXPECT_EQ(info.f_dirents, 0);
        }
    }
}

TEST_F(StatToInfo, DeviceNumbersAreSplitTheWayThePlatformComposesThem) {
    // 259 does not fit into 8 bits, and 4095 with 0xFFFFF fills the 12-bit major and 20-bit minor
    // completely, so a split that only knows the small layout fails.
    const struct { uint64_t major, minor; } cases[] = {{0x12, 0x34}, {8, 1}, {259, 1}, {4095, 0xFFFFF}, {0, 0}};
    for (auto c : cases) {
        dev_t rdev = makedev(c.major, c.minor);
        EXPECT_EQ(trov::rdev_major(rdev), c.major);
        EXPECT_EQ(trov::rdev_minor(rdev), c.minor);
    }
    // A number written out by hand, not built by makedev: the low byte is the minor, the bits
    // above it the major.
    EXPECT_EQ(trov::rdev_major(0x1234), 0x12u);
    EXPECT_EQ(trov::rdev_minor(0x1234), 0x34u);
}

// A file counts as sparse when its size exceeds the allocated blocks by more than one 512-byte
// block. With 8 blocks the limit is 8 * 512 + 512 = 4608, so 4608 is dense and 4609 sparse; 1 <<
// 20 bytes in 2048 blocks fit exactly.
TEST_F(StatToInfo, SparseGuessComparesSizeWithAllocatedBlocks) {
    const struct { off_t size; blkcnt_t blocks; bool sparse; } cases[] = {
        {0, 0, false},    {512, 0, false},   {513, 0, true},          {4608, 8, false},
        {4609, 8, true},  {1 << 20, 8, true}, {1 << 20, 2048, false},
    };
    for (auto c : cases) {
        struct stat st = base_stat(S_IFREG | 0644);
        st.st_size = c.size;
        st.st_blocks = c.blocks;
        FileInfo info = dirty_info();
        ASSERT_TRUE(trov::stat_to_info(st, info));
        EXPECT_EQ((info.f_flags & trov::F_SPARSE) != 0, c.sparse) << c.size << " " << c.blocks;
    }
}

TEST_F(StatToInfo, BadNanosecondsAreReportedAndZeroed) {
    struct stat st = base_stat(S_IFREG | 0644);
    // The first value out of range, as 999999999 is the largest valid one.
    st.st_mtim.tv_nsec = 1000000000;
    FileInfo info = dirty_info();
    char name[] = "some/file";
    // The message names the object by f_sname, so it has to be set before the conversion.
    info.f_sname = name;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(trov::stat_to_info(st, info));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Bad 'mtime' nanosecond value 1000000000 for 'some/file'.\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("atime"), std::string::npos);
    EXPECT_EQ(info.f_mtime.nsec, 0);
    // Only the bad part is dropped; the seconds and the other times stay as they were.
    EXPECT_EQ(info.f_mtime.sec, 1700000001);
    EXPECT_EQ(info.f_atime.nsec, 1);
}

// The first object after a reset sets the device. A later one on 0x802 leaves it at 0x801 until it
// is reset to -1 again.
TEST_F(StatToInfo, CurrentDeviceIsTakenFromTheFirstObjectAfterReset) {
    struct stat st = base_stat(S_IFREG | 0644);
    FileInfo info = dirty_info();
    ASSERT_EQ(trov::current_device(), -1);
    ASSERT_TRUE(trov::stat_to_info(st, info));
    EXPECT_EQ(trov::current_device(), 0x801);
    st.st_dev = 0x802;
    ASSERT_TRUE(trov::stat_to_info(st, info));
    EXPECT_EQ(trov::current_device(), 0x801);
    trov::set_current_device(-1);
    ASSERT_TRUE(trov::stat_to_info(st, info));
    EXPECT_EQ(trov::current_device(), 0x802);
}

// Examining real files.
class GetInfo : public StatToInfo {
protected:
    // The base version has to be called by hand, as this override replaces it. Both links have
    // relative targets, so they are looked up within dest.
    void SetUp() override {
        StatToInfo::SetUp();
        tree.write_file("dest/file", std::string(1000, 'x'), 0640);
        ASSERT_EQ(symlink("file", tree.in_dest("link").c_str()), 0);
        ASSERT_EQ(symlink("gone", tree.in_dest("dangling").c_str()), 0);
    }
    FileInfo info{};
    TempTree tree;
};

TEST_F(GetInfo, LinksAreDescribedOrFollowedAsTheSettingsSay) {
    std::string link = tree.in_dest("link"), dangling = tree.in_dest("dangling");
    ASSERT_TRUE(trov::get_info(link.c_str(), info));
    EXPECT_EQ(info.f_filetype, trov::F_SLINK);
    // This compares addresses, not text: the record points to the caller's string, which therefore
    // has to outlive it.
    EXPECT_EQ(info.f_name, link.c_str());
    EXPECT_EQ(info.f_sname, link.c_str());
    EXPECT_EQ(info.f_namelen, link.size());
    EXPECT_EQ(info.f_size, 0);

    trov::mutable_settings().selection.follow_symlinks = 1;
    ASSERT_TRUE(trov::get_info(link.c_str(), info));
    EXPECT_EQ(info.f_filetype, trov::F_FILE);
    EXPECT_EQ(info.f_size, 1000);
    EXPECT_EQ(info.f_mode, 0640);
    // Following is strict with this setting: the missing target is an error, and the file type is
    // set to -1 so that the record cannot pass for a valid one.
    EXPECT_FALSE(trov::get_info(dangling.c_str(), info));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(info.f_filetype, static_cast<uint32_t>(-1));

    // -pax-L: a dangling link is archived as the link.
    trov::mutable_settings().selection.follow_symlinks = 0;
    trov::mutable_settings().selection.walk_flags |= 0x20;
    ASSERT_TRUE(trov::get_info(dangling.c_str(), info));
    EXPECT_EQ(info.f_filetype, trov::F_SLINK);
    ASSERT_TRUE(trov::get_info(link.c_str(), info));
    EXPECT_EQ(info.f_filetype, trov::F_FILE);
    // The value 9 does not contain the 0x20 bit, so falling back to the dangling link now comes
    // from get_info_following itself and not from the settings.
    trov::mutable_settings().selection.walk_flags = 9;
    ASSERT_TRUE(trov::get_info_following(dangling.c_str(), info));
    EXPECT_EQ(info.f_filetype, trov::F_SLINK);
    ASSERT_TRUE(trov::get_info_plain(link.c_str(), info));
    EXPECT_EQ(info.f_filetype, trov::F_SLINK);
    EXPECT_TRUE(trov::attribute_collection_allowed());

    // Here not even a link exists, so there is nothing to fall back on.
    EXPECT_FALSE(trov::get_info(tree.in_dest("missing").c_str(), info));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(GetInfo, FollowedLinkToATypeTheFormatCannotStoreIsDescribedAsTheLink) {
    std::string sock = tree.in_dest("sock"), link = tree.in_dest("to_sock");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // strcpy does not check the length. Strictly less leaves room for the terminator, and a long
    // temporary path ends the test here.
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The name that bind created stays in the directory after the socket is closed, and that is
    // all the test needs.
    close(fd);
    ASSERT_EQ(symlink("sock", link.c_str()), 0);
    trov::mutable_settings().selection.follow_symlinks = 1;

    // The cpio format can store a socket, so the followed link is described by its target. With
    // ustar it cannot, and the link is described instead, which the format can hold.
    trov::set_props(trov::H_CPIO);
    ASSERT_TRUE(trov::get_info(link.c_str(), info));
    EXPECT_EQ(info.f_xftype, trov::XT_SOCK);
    trov::set_props(trov::H_USTAR);
    ASSERT_TRUE(trov::get_info(link.c_str(), info));
    EXPECT_EQ(info.f_xftype, trov::XT_SLINK);
    EXPECT_EQ(info.f_filetype, trov::F_SLINK);
    // Nothing to fall back on: the socket itself stays what it is.
    ASSERT_TRUE(trov::get_info(sock.c_str(), info));
    EXPECT_EQ(info.f_xftype, trov::XT_SOCK);
}

TEST_F(GetInfo, RealSparseFileIsGuessedAndDenseOneIsNot) {
    std::string sparse = tree.in_dest("sparse");
    int fd = open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
    // Writes the last three bytes within the size set above, so the file stays 1 << 20 bytes long
    // and nearly all of it is a hole. The test relies on a file system that leaves holes
    // unallocated.
    ASSERT_EQ(pwrite(fd, "end", 3, (1 << 20) - 3), 3);
    close(fd);
    ASSERT_TRUE(trov::get_info(sparse.c_str(), info));
    EXPECT_TRUE(info.f_flags & trov::F_SPARSE);
    ASSERT_TRUE(trov::get_info(tree.in_dest("file").c_str(), info));
    EXPECT_FALSE(info.f_flags & trov::F_SPARSE);
}

TEST_F(GetInfo, ArchiveIdentityAndNullDevice) {
    std::string file = tree.in_dest("file");
    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    trov::note_archive_identity(fd);
    // The identity is noted by value, so closing the descriptor does not affect the later
    // comparison.
    close(fd);
    EXPECT_TRUE(trov::noted_archive_identity().known);
    ASSERT_TRUE(trov::get_info(file.c_str(), info));
    EXPECT_TRUE(trov::is_archive(info));
    ASSERT_TRUE(trov::get_info(tree.in_dest("link").c_str(), info));
    // The link is not followed here and has an inode of its own, so it is not the archive although
    // it leads to it.
    EXPECT_FALSE(trov::is_archive(info));

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // A pipe cannot turn up as a member to be archived, so nothing is known and both numbers are
    // -1. The null device is not known either, but is told apart by dev 0.
    trov::note_archive_identity(p[0]);
    EXPECT_FALSE(trov::noted_archive_identity().known);
    EXPECT_EQ(trov::noted_archive_identity().dev, -1);
    EXPECT_EQ(trov::noted_archive_identity().ino, -1);
    close(p[0]);
    close(p[1]);
    fd = open("/dev/null", O_RDONLY);
    trov::note_archive_identity(fd);
    close(fd);
    EXPECT_FALSE(trov::noted_archive_identity().known);
    EXPECT_EQ(trov::noted_archive_identity().dev, 0);
    trov::note_archive_identity(-1);
    EXPECT_FALSE(trov::noted_archive_identity().known);

    EXPECT_TRUE(trov::is_dev_null("/dev/null"));
    EXPECT_FALSE(trov::is_dev_null(file.c_str()));
    EXPECT_FALSE(trov::is_dev_null(nullptr));
    EXPECT_FALSE(trov::is_dev_null(tree.in_dest("missing").c_str()));
    // The name \"-\" stands for standard output, so the descriptor itself is swapped for the test
    // and this copy is kept to put it back.
    int saved = dup(STDOUT_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    // The answers are only stored for now. Checking them at once would send a failure message to
    // the swapped output, where it would be lost.
    bool dash_is_null = trov::is_dev_null("-");
    int file_fd = open(file.c_str(), O_WRONLY);
    dup2(file_fd, STDOUT_FILENO);
    bool dash_is_file = trov::is_dev_null("-");
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null_fd);
    close(file_fd);
    EXPECT_TRUE(dash_is_null);
    EXPECT_FALSE(dash_is_file);
}

}  // namespace
