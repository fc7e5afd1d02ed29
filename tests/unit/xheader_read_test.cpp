// Reading extended headers and long-name records from an archive: the data
// and its padding are consumed, global headers apply to later members,
// hostile sizes are refused.
#include <cstring>

#include "buffer_fixture.h"
#include "formats/numbers.h"
#include "formats/pax/xheader.h"
#include "formats/tar/longnames.h"
#include "stream/header_stream.h"
#include "xheader_test_util.h"

using namespace buffer_test;
using namespace xhdr_test;

namespace {

// The outer remainder turns a fill of 512 into 0, so data that is empty or already ends on a block
// boundary gets no extra block: 700 bytes gain 324 zeros, 512 gain none.
std::string padded(const std::string& data) {
    return data + std::string((512 - data.size() % 512) % 512, '\0');
}

// Exactly one block and not zeros, so it cannot be mistaken for the zero fill when a reader stops
// too early or too late.
const std::string MARKER = std::string(511, 'M') + "\n";

// The header goes straight to the reader and is not stored in the archive, which therefore begins
// with the data. Fields other than type and size stay zero.
trov::TCB meta_header(char typeflag, uint64_t size) {
    trov::TCB tcb;
    std::memset(&tcb, 0, sizeof tcb);
    tcb.v7.t_typeflag = typeflag;
    trov::ullong_to_field(tcb.v7.t_size, size, 11, '0');
    return tcb;
}

class XhdrReadTest : public BufferTest {
protected:
    // Global header values outlive a member, so the state is reset before each test.
    void SetUp() override {
        BufferTest::SetUp();
        trov::xhdr_init();
        trov::xhdr_reset_state();
    }
    // An archive of these bytes in whole records, opened for reading.
    void archive(std::string bytes) {
        // Rounds up to records of 10240 bytes, the 20 blocks of 512 given to start(): 1536 bytes
        // become 10240, 10241 become 20480.
        bytes.resize((bytes.size() + 10239) / 10240 * 10240, '\0');
        write_file(path("a.tar"), bytes);
        use_archives({"a.tar"}, false);
        start(20);
    }
    // The block after what was consumed must be the marker.
    void expect_marker() {
        // Consumes the block it checks. A short read ends only this helper, not the calling test.
        char block[512];
        ASSERT_EQ(trov::read_bytes(block, 512), 512);
        EXPECT_EQ(std::string(block, 512), MARKER);
    }
    // Returns what the reader printed, empty if nothing. The exit tests call the reader directly
    // instead, since they match the stderr of a child process.
    std::string read(const trov::TCB& tcb, Member& m) {
        testing::internal::CaptureStderr();
        trov::read_xhdr(tcb, m.info, trov::buffer_context());
        return plain(testing::internal::GetCapturedStderr());
    }
    std::string read_name(const trov::TCB& tcb, Member& m) {
        testing::internal::CaptureStderr();
        trov::read_longname_data(tcb, m.info, trov::buffer_context());
        return plain(testing::internal::GetCapturedStderr());
    }
};

TEST_F(XhdrReadTest, MemberHeaderIsAppliedAndItsPaddingConsumed) {
    // The path alone is longer than a block, so the data spans two blocks and the padding follows
    // in the second.
    std::string data = rec("path=" + std::string(700, 'p')) + rec("mtime=1.5");
    archive(padded(data) + MARKER);
    Member m;
    trov::xhdr_begin_member(m.info);
    EXPECT_EQ(read(meta_header('x', data.size()), m), "");
    EXPECT_EQ(std::string(m.name), std::string(700, 'p'));
    EXPECT_EQ(m.info.f_mtime.nsec, 500000000);
    EXPECT_EQ(m.info.f_xflags, trov::XF_PATH | trov::XF_MTIME);
    expect_marker();
}

TEST_F(XhdrReadTest, GlobalHeaderAppliesToEveryLaterMember) {
    std::string global = rec("uname=wheel-user") + rec("mtime=100") + rec("VELKOR.acl.access=user::rw-");
    std::string own = rec("mtime=200");
    archive(padded(global) + padded(own) + MARKER);
    Member m;
    trov::xhdr_begin_member(m.info);
    EXPECT_EQ(read(meta_header('g', global.size()), m), "WARNING: Found global ACL data at 0.\n");
    // Global values reach the current member at once, not just later ones; the ACL is the
    // exception, reported and left unset.
    EXPECT_EQ(m.info.f_mtime.sec, 100);
    EXPECT_EQ(m.info.f_acl_access, nullptr);
    EXPECT_EQ(read(meta_header('x', own.size()), m), "");
    // The member's own mtime replaces the global 100, while uname, which its header lacks, stays.
    EXPECT_EQ(m.info.f_mtime.sec, 200);
    EXPECT_EQ(std::string(m.info.f_uname, m.info.f_umaxlen), "wheel-user");
    EXPECT_EQ(m.info.f_xflags, trov::XF_UNAME | trov::XF_MTIME);
    expect_marker();

    // The next member, with no header of its own, still gets them.
    Member next;
    // This call alone brings in the global values. mtime is 100 again because the 200 belonged to
    // the previous member.
    trov::xhdr_begin_member(next.info);
    EXPECT_EQ(next.info.f_mtime.sec, 100);
    EXPECT_EQ(std::string(next.info.f_uname, next.info.f_umaxlen), "wheel-user");
    EXPECT_EQ(next.info.f_xflags, trov::XF_UNAME | trov::XF_MTIME);
}

TEST_F(XhdrReadTest, NoXheaderConsumesWithoutApplying) {
    std::string data = rec("path=ignored");
    archive(padded(data) + MARKER);
    // Must be set before the read. The path record would otherwise set the name and XF_PATH.
    trov::mutable_settings().archive.no_xheader = 1;
    Member m;
    EXPECT_EQ(read(meta_header('x', data.size()), m), "");
    EXPECT_EQ(m.info.f_xflags, 0u);
    EXPECT_EQ(m.name[0], '\0');
    expect_marker();
}

TEST_F(XhdrReadTest, OversizedHeaderIsSkipped) {
    // 64 MiB + 1 claimed and present: skipped, not loaded.
    int64_t size = trov::XHDR_MAX_SIZE + 1;
    std::string head = rec("path=never");
    std::string tail = std::string((512 - size % 512) % 512, '\0') + MARKER;
    int fd = ::open(path("a.tar").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // Writing past the end leaves a gap that reads as zeros, so the claimed data exists without 64
    // MiB being written. 67108865 % 512 is 1, hence 511 zeros before the marker.
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), size), static_cast<ssize_t>(tail.size()));
    ::close(fd);
    use_archives({"a.tar"}, false);
    start(20);
    Member m;
    EXPECT_EQ(read(meta_header('x', static_cast<uint64_t>(size)), m),
              "Extended header of 67108865 bytes at 0 is too large, skipped.\n");
    EXPECT_EQ(m.info.f_xflags, 0u);
    expect_marker();
}

TEST_F(XhdrReadTest, DataMissingAtTheEndIsFatal) {
    std::string data = rec("path=" + std::string(600, 'q'));
    write_file(path("a.tar"), data.substr(0, 512));
    use_archives({"a.tar"}, false);
    // One block per record makes the 512-byte file a full record; the header claims over 600
    // bytes, so its second block is missing.
    start(1);
    Member m;
    EXPECT_EXIT(trov::read_xhdr(meta_header('x', data.size()), m.info, trov::buffer_context()), testing::ExitedWithCode(255),
                "Cannot recover from error - exiting.");
    archive(std::string(1024, '\0'));
    // This size is above XHDR_MAX_SIZE, so the reader reports it first; the skip then runs out of
    // data and ends the program.
    EXPECT_EXIT(trov::read_xhdr(meta_header('x', 100000000), m.info, trov::buffer_context()), testing::ExitedWithCode(255),
                "too large, skipped.\n.*Cannot recover from error - exiting.");
}

TEST_F(XhdrReadTest, LongNameRecords) {
    // With its NUL this name takes exactly MAX_NAME_LEN bytes, which is still accepted; one byte
    // more is refused in the next test.
    std::string longest(trov::MAX_NAME_LEN - 1, 'L');
    std::string link = "target/" + std::string(200, 't');
    archive(padded(longest + '\0') + padded(link + '\0') + MARKER);
    Member m;
    EXPECT_EQ(read_name(meta_header('L', longest.size() + 1), m), "");
    EXPECT_EQ(std::string(m.name), longest);
    EXPECT_EQ(m.info.f_namelen, longest.size());
    // The record size counts the trailing NUL but f_lnamelen does not: 208 against 207 here.
    EXPECT_EQ(read_name(meta_header('K', link.size() + 1), m), "");
    EXPECT_EQ(std::string(m.lname), link);
    EXPECT_EQ(m.info.f_lnamelen, link.size());
    EXPECT_EQ(m.info.f_flags, trov::F_LONGNAME | trov::F_LONGLINK);
    expect_marker();
}

TEST_F(XhdrReadTest, LongNameRecordsRefused) {
    // Too short names nothing; too long leaves the member without a usable name.
    for (uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{trov::MAX_NAME_LEN + 1}}) {
        // Size 0 has no data block, so the marker comes first. Refused data must still be
        // consumed.
        archive(padded(std::string(size, 'n')) + MARKER);
        Member m;
        std::strcpy(m.name, "short");
        EXPECT_EQ(read_name(meta_header('L', size), m), "Long name too long (" + std::to_string(size) + ") ignored.\n");
        EXPECT_STREQ(m.name, "short");
        EXPECT_EQ(m.info.f_flags, size > trov::MAX_NAME_LEN ? trov::F_BAD_NAME : 0u);
        expect_marker();
        trov::close_archive();
    }
    archive(padded(std::string(trov::MAX_NAME_LEN + 1, 'k')) + MARKER);
    Member k;
    EXPECT_NE(read_name(meta_header('K', trov::MAX_NAME_LEN + 1), k), "");
    EXPECT_EQ(k.info.f_flags, trov::F_BAD_LINKNAME);
    expect_marker();
    trov::close_archive();
    // A path record read before wins over the long-name record.
    archive(padded("from-record") + MARKER);
    Member m;
    std::strcpy(m.name, "from-path");
    m.info.f_xflags = trov::XF_PATH;
    // 12 is the 11 letters of "from-record" plus the first padding byte, which serves as the NUL.
    EXPECT_EQ(read_name(meta_header('L', 12), m), "");
    EXPECT_STREQ(m.name, "from-path");
    EXPECT_EQ(m.info.f_flags, 0u);
    expect_marker();
}

TEST_F(XhdrReadTest, LongNameBeyondTheArchiveIsFatal) {
    write_file(path("a.tar"), std::string(512, 'n'));
    use_archives({"a.tar"}, false);
    // 2000 bytes need four blocks and the file holds one.
    start(1);
    Member m;
    EXPECT_EXIT(trov::read_longname_data(meta_header('L', 2000), m.info, trov::buffer_context()), testing::ExitedWithCode(255),
                "Cannot recover from error - exiting.");
}

}  // namespace
