// File data into the archive: exact sizes whatever the file does meanwhile.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "base/errctl.h"
#include "buffer_fixture.h"
#include "formats/header_types.h"
#include "formats/props.h"
#include "fs/metadata.h"
#include "ops/create/create.h"
#include "temp_tree.h"

using namespace trov;
using buffer_test::pattern;
using buffer_test::read_file;

namespace {

int problems(Problem p) { return archive_stats().problems[static_cast<int>(p)].load(); }

// A file of `content` that hands out at most `piece` bytes per call and
// fails with EIO after `fail_after` bytes (when set).
struct FakeFile {
    std::string content;
    size_t piece = 1 << 20;
    size_t fail_after = SIZE_MAX;
    size_t at = 0;
    int calls = 0;
};

int64_t fake_reader(void* context, char* buf, int64_t count) {
    auto* f = static_cast<FakeFile*>(context);
    f->calls++;
    if (f->at >= f->fail_after) {
        errno = EIO;
        return -1;
    }
    size_t n = std::min({static_cast<size_t>(count), f->piece, f->content.size() - f->at});
    std::memcpy(buf, f->content.data() + f->at, n);
    f->at += n;
    return static_cast<int64_t>(n);
}

class CopyDataIn : public buffer_test::BufferTest {
protected:
    void SetUp() override {
        BufferTest::SetUp();
        clear_error_rules();
        saved_type_ = props_type();
        set_props(H_USTAR);
        use_archives({"out.tar"}, true);
        start(4);
    }
    void TearDown() override {
        set_props(saved_type_);
        BufferTest::TearDown();
        // Later tests read block numbers from the statistics.
        ArchiveStats& st = archive_stats();
        st.records = st.partial_bytes = st.previous_records = st.previous_partial_bytes = 0;
    }
    int saved_type_ = 0;
    // The archive as written, after the data.
    std::string finish_archive() {
        flush();
        close_archive();
        return read_file(path("out.tar"));
    }
    FileInfo member(int64_t size) {
        FileInfo info{};
        static char name[] = "member";
        info.f_name = info.f_sname = name;
        info.f_namelen = 6;
        info.f_size = info.f_rsize = size;
        return info;
    }
};

TEST_F(CopyDataIn, ExactSizeAndPaddingWhateverTheFileDoes) {
    struct Case {
        const char* what;
        size_t size;           // size in the header
        size_t available;      // bytes the file has when read
        size_t piece;          // bytes per read call
        const char* message;   // expected on standard error, "" for none
        Problem counter;
    } cases[] = {
        {"short reads inside a piece", 5000, 5000, 300, "", Problem::stat},
        {"one byte", 1, 1, 1 << 20, "", Problem::stat},
        {"shrunk", 5000, 1700, 1 << 20, "'member': file changed size (shrunk).\n", Problem::read_write},
        {"shrunk to nothing", 3000, 0, 1 << 20, "'member': file changed size (shrunk).\n", Problem::read_write},
        {"grew inside the last block", 1000, 1400, 1 << 20, "'member': file changed size (increased).\n",
         Problem::size_changed},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        FakeFile f{pattern(c.available), c.piece};
        FileInfo info = member(static_cast<int64_t>(c.size));
        ::testing::internal::CaptureStderr();
        copy_data_in(info, fake_reader, &f, 0, "reading");
        std::string err = ::testing::internal::GetCapturedStderr();
        std::string out = finish_archive();
        size_t padded = (c.size + 511) / 512 * 512;
        // The data, then zeros to the member's end.
        ASSERT_EQ(out.size(), padded);
        size_t kept = std::min(c.size, c.available);
        EXPECT_EQ(out.substr(0, kept), pattern(c.available).substr(0, kept));
        EXPECT_EQ(out.substr(kept, padded - kept), std::string(padded - kept, '\0'));
        if (*c.message) {
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
            EXPECT_EQ(problems(c.counter), 1);
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

TEST_F(CopyDataIn, PiecesFollowTheLimitAndTheBuffer) {
    FakeFile f{pattern(20000)};
    FileInfo info = member(20000);
    copy_data_in(info, fake_reader, &f, 1024, "reading");
    EXPECT_EQ(f.calls, 20);  // 19 whole pieces of 1024 and the rest, no probe at the end
    std::string out = finish_archive();
    EXPECT_EQ(out.substr(0, 20000), pattern(20000));
    EXPECT_EQ(out.size() % 2048, 0u);
}

TEST_F(CopyDataIn, ReadErrorKeepsTheArchiveConsistent) {
    FakeFile f{pattern(4000), 512, 1024};
    FileInfo info = member(4000);
    ::testing::internal::CaptureStderr();
    copy_data_in(info, fake_reader, &f, 0, "reading");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Input/output error. Error reading 'member'.\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("changed size"), std::string::npos) << "a read error is no size change";
    EXPECT_EQ(problems(Problem::read_write), 1);
    std::string out = finish_archive();
    ASSERT_EQ(out.size(), 4096u);
    EXPECT_EQ(out.substr(0, 1024), pattern(4000).substr(0, 1024));
    EXPECT_EQ(out.substr(1024, 4096 - 1024), std::string(3072, '\0'));
}

TEST_F(CopyDataIn, SimulatedReaderSaysNothing) {
    FileInfo info = member(7000);
    ::testing::internal::CaptureStderr();
    copy_data_in(info, null_reader, nullptr, 0, "reading");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(finish_archive().size(), 7168u);
}

TEST_F(CopyDataIn, RealFileThatGrewBeyondItsLastBlock) {
    buffer_test::write_file(path("f"), pattern(4096));
    int fd = ::open(path("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FileInfo info = member(1024);  // what the examination saw
    ::testing::internal::CaptureStderr();
    copy_data_in(info, read_file_chunk, &fd, 0, "reading");
    std::string err = ::testing::internal::GetCapturedStderr();
    ::close(fd);
    EXPECT_NE(err.find("'member': file changed size (increased).\n"), std::string::npos) << err;
    EXPECT_EQ(problems(Problem::size_changed), 1);
    std::string out = finish_archive();
    EXPECT_EQ(out.substr(0, 1024), pattern(4096).substr(0, 1024));
    EXPECT_EQ(out.substr(1024), std::string(out.size() - 1024, '\0'));
}

TEST_F(CopyDataIn, ChangedSizeUnderDataChangeRuleIsQuiet) {
    add_error_rule_line(DATA_CHANGE_WARN_RULE);
    FakeFile f{pattern(100)};
    FileInfo info = member(3000);
    ::testing::internal::CaptureStderr();
    copy_data_in(info, fake_reader, &f, 0, "reading");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_EQ(problems(Problem::read_write), 0);
    EXPECT_EQ(finish_archive().size(), 3072u);
    clear_error_rules();
}

}  // namespace

namespace {

// The examined object must be the one that is opened: a file swapped for
// a link or another file between the two is not archived.
TEST(OpenForArchiving, RefusesWhatChangedSinceTheExamination) {
    trov::testing::TempTree tree;
    tree.write_file("f", "examined", 0644);
    tree.write_file("other", "someone else's", 0600);
    for (auto& c : archive_stats().problems) c.store(0);
    struct Case {
        const char* what;
        void (*swap)(const trov::testing::TempTree& t);
        bool refused;
    } cases[] = {
        {"unchanged", [](const trov::testing::TempTree&) {}, false},
        {"replaced by a symbolic link",
         [](const trov::testing::TempTree& t) {
             ::unlink(t.path("f").c_str());
             ::symlink(t.path("other").c_str(), t.path("f").c_str());
         },
         true},
        {"replaced by another file",
         [](const trov::testing::TempTree& t) { ::rename(t.path("other").c_str(), t.path("f").c_str()); }, true},
    };
    int refusals = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.write_file("f", "examined", 0644);
        tree.write_file("other", "someone else's", 0600);
        std::string p = tree.path("f");
        FileInfo info{};
        ASSERT_TRUE(get_info(p.c_str(), info));
        c.swap(tree);
        ::testing::internal::CaptureStderr();
        int fd = open_for_archiving(p.c_str(), info);
        std::string err = ::testing::internal::GetCapturedStderr();
        if (!c.refused) {
            ASSERT_GE(fd, 0) << err;
            char buf[16] = {};
            EXPECT_EQ(::read(fd, buf, sizeof buf), 8);
            ::close(fd);
            continue;
        }
        refusals++;
        EXPECT_LT(fd, 0);
        EXPECT_NE(err.find("' changed after it was examined. Not dumped.\n"), std::string::npos) << err;
        EXPECT_EQ(archive_stats().problems[static_cast<int>(Problem::open)].load(), refusals);
        ::unlink(p.c_str());
    }
    // Examined through a symbolic link with -h: the link leads to that file.
    tree.write_file("target", "followed", 0644);
    ::symlink(tree.path("target").c_str(), tree.path("via").c_str());
    mutable_settings().selection.follow_symlinks = 1;
    FileInfo info{};
    std::string via = tree.path("via");
    ASSERT_TRUE(get_info(via.c_str(), info));
    int fd = open_for_archiving(via.c_str(), info);
    mutable_settings().selection.follow_symlinks = 0;
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
}

}  // namespace
