// The data loop over the archive buffer: pieces handed out in place, short
// consumers, archives ending inside the data, and skipping by seeking with
// the same accounting as reading.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "buffer_fixture.h"
#include "formats/checksum.h"
#include "stream/data_loop.h"
#include "formats/filetypes.h"
#include "formats/header_state.h"
#include "stream/header_stream.h"
#include "formats/header_types.h"
#include "formats/numbers.h"
#include "formats/props.h"
#include "formats/tar/info_to_tcb.h"
#include "formats/tar/tcb_to_info.h"

using namespace buffer_test;
using namespace trov;

namespace {

std::string member(const char* name, int64_t size) {
    set_props(H_USTAR);
    TCB tcb;
    std::memset(&tcb, 0, sizeof tcb);
    std::memcpy(tcb.v7.t_name, name, std::strlen(name));
    FileInfo info{};
    info.f_xftype = XT_FILE;
    info.f_mode = 0644;
    info.f_size = info.f_rsize = size;
    mutable_settings().metadata.numeric = 1;
    info_to_tcb(info, tcb);
    mutable_settings().metadata.numeric = 0;
    write_checksum(tcb.t_block);
    std::string out(tcb.t_block, 512);
    std::string payload = pattern(static_cast<size_t>(size));
    payload.resize((payload.size() + 511) / 512 * 512, '\0');
    return out + payload;
}

std::string tar_archive(int64_t big_size) {
    std::string a = member("big", big_size) + member("after", 10) + std::string(1024, '\0');
    a.resize((a.size() + 10239) / 10240 * 10240, '\0');
    return a;
}

// Read system calls of this process so far (0 when the kernel does not say).
long read_calls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return 0;
}

struct Pieces {
    std::string data;
    std::vector<int64_t> sizes;
    int64_t take_at_most = -1;  // consume only this much of each piece
};

int64_t collect(void* context, char* bytes, int64_t count) {
    Pieces& p = *static_cast<Pieces*>(context);
    p.sizes.push_back(count);
    int64_t n = p.take_at_most >= 0 ? std::min(count, p.take_at_most) : count;
    p.data.append(bytes, static_cast<size_t>(n));
    return n;
}

class DataLoop : public BufferTest {
protected:
    void SetUp() override {
        BufferTest::SetUp();
        reset_header_reader();
        info_.f_name = name_;
        info_.f_lname = lname_;
        for (auto& p : archive_stats().problems) p.store(0);
    }
    void TearDown() override {
        join();
        reset_header_reader();
        BufferTest::TearDown();
        // Later tests read block numbers of a buffer that has seen nothing.
        setup_buffer(20);
        set_props(H_XTROV);
    }
    void open_file(const std::string& content) {
        write_file(path("a.tar"), content);
        use_archives({"a.tar"}, false);
        start(20);
    }
    // The same bytes through a pipe, which cannot seek.
    void open_pipe(const std::string& content) {
        use_archives({"/dev/null"}, false);
        start(20);
        close_archive();
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        writer_ = std::thread([fd = fds[1], content] {
            size_t done = 0;
            while (done < content.size()) {
                ssize_t n = ::write(fd, content.data() + done, content.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            ::close(fd);
        });
        replace_archive_medium(fds[0], local_medium_ops());
        mutable_settings().archive.read_full_records = 1;
    }
    void join() {
        if (writer_.joinable()) writer_.join();
    }
    void next_member() {
        ASSERT_EQ(get_tcb(tcb_), 0);
        ASSERT_EQ(tcb_to_info(tcb_, info_), 0);
    }

    TCB tcb_;
    FileInfo info_{};
    char name_[MAX_NAME_LEN + 1] = "";
    char lname_[MAX_NAME_LEN + 1] = "";
    std::thread writer_;
};

struct Accounting {
    int64_t block;
    int64_t records;
    int64_t partial;
    bool operator==(const Accounting&) const = default;
};

TEST_F(DataLoop, SkippingSeeksOnFilesAndCountsAsReading) {
    const std::string content = tar_archive(3 * 1024 * 1024 + 100);
    Accounting seen[2];
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass == 0 ? "file" : "pipe");
        reset_header_reader();
        if (pass == 0) open_file(content);
        else open_pipe(content);
        next_member();
        EXPECT_STREQ(info_.f_name, "big");
        long before = read_calls();
        EXPECT_EQ(void_file(info_), 1);
        long reads = read_calls() - before;
        if (before > 0) {
            if (pass == 0) EXPECT_LE(reads, 2) << "the file was read, not seeked";
            else EXPECT_GT(reads, 100);
        }
        next_member();
        EXPECT_STREQ(info_.f_name, "after");
        seen[pass] = {block_number(), archive_stats().records, archive_stats().partial_bytes};
        join();
        close_archive();
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0].block, 6146);
}

TEST_F(DataLoop, PiecesInPlaceWithinTheLimit) {
    open_file(tar_archive(5000));
    next_member();
    Pieces p;
    EXPECT_EQ(extract_data(info_, collect, &p, 1024, "reading"), 1);
    EXPECT_EQ(p.data, pattern(5000));
    EXPECT_EQ(p.sizes, (std::vector<int64_t>{1024, 1024, 1024, 1024, 904}));
    next_member();
    EXPECT_STREQ(info_.f_name, "after");
}

TEST_F(DataLoop, ShortConsumerIsReportedAndTheArchiveStaysInStep) {
    open_file(tar_archive(3000));
    next_member();
    Pieces p;
    p.take_at_most = 100;
    testing::internal::CaptureStderr();
    EXPECT_EQ(extract_data(info_, collect, &p, 0, "writing"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error writing 'big'.\n"), std::string::npos) << err;
    EXPECT_EQ(archive_stats().problems[static_cast<int>(Problem::read_write)].load(), 1);
    next_member();
    EXPECT_STREQ(info_.f_name, "after");
}

TEST_F(DataLoop, ArchiveEndingInsideTheData) {
    std::string content = member("cut", 4096).substr(0, 2048);
    open_file(content);
    next_member();
    Pieces p;
    testing::internal::CaptureStderr();
    EXPECT_EQ(extract_data(info_, collect, &p, 0, "reading"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Tar file too small (amount: 0 bytes).\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Unexpected EOF on input.\n"), std::string::npos) << err;
    EXPECT_EQ(p.data, pattern(4096).substr(0, 1536));
}

// Sizes up to the largest one a header can give: the skip over data that
// is not there ends with the archive, on a file and on a pipe.
TEST_F(DataLoop, SizesNearTheLargestEndWithTheArchive) {
    const int64_t sizes[] = {INT64_MAX, INT64_MAX - 510, INT64_MAX - 511, int64_t{1} << 62};
    for (int64_t size : sizes) {
        for (int pass = 0; pass < 2; pass++) {
            SCOPED_TRACE(std::to_string(size) + (pass == 0 ? " file" : " pipe"));
            std::string content = member("huge", 0);
            content.replace(124, 12, 12, '\0');
            ullong_to_base256(&content[124], static_cast<uint64_t>(size), 11);
            write_checksum(content.data());
            content += pattern(1024);
            reset_header_reader();
            if (pass == 0) open_file(content);
            else open_pipe(content);
            next_member();
            EXPECT_EQ(info_.f_rsize, size);
            testing::internal::CaptureStderr();
            EXPECT_EQ(extract_data(info_, void_consumer, nullptr, 0, "void"), -1);
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find("Unexpected EOF on input.\n"), std::string::npos) << err;
            join();
            close_archive();
        }
    }
}

TEST_F(DataLoop, GnuSparseExtensionsAreSkippedBeforeTheData) {
    set_props(H_GNUTAR);
    TCB sparse;
    std::memset(&sparse, 0, sizeof sparse);
    std::memcpy(sparse.v7.t_name, "sp", 2);
    FileInfo in{};
    in.f_xftype = XT_SPARSE;
    in.f_size = 100000;
    in.f_rsize = 512;
    mutable_settings().metadata.numeric = 1;
    info_to_tcb(in, sparse);
    mutable_settings().metadata.numeric = 0;
    sparse.gnu.t_isextended = 1;
    write_checksum(sparse.t_block);
    std::string ext1(512, '\0'), ext2(512, '\0');
    ext1[504] = 1;
    std::string content = std::string(sparse.t_block, 512) + ext1 + ext2 + pattern(512) + member("after", 0);
    content.resize(10240, '\0');
    open_file(content);
    next_member();
    EXPECT_EQ(info_.f_xftype, XT_SPARSE);
    EXPECT_EQ(void_file(info_), 1);
    next_member();
    EXPECT_STREQ(info_.f_name, "after");
}

}  // namespace
