// Hard links while creating: link members in tar formats, whole groups
// with their last name in the formats that carry the data once (cpio), the
// groups whose last name never came, and the missing-link report.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/messages.h"
#include "buffer_fixture.h"
#include "formats/header_types.h"
#include "formats/props.h"
#include "ops/create/create.h"
#include "ops/create/links.h"

using namespace trov;

namespace {

// Gives each test one 12-byte file with the three names a, b and c. Its link count is 3, so a
// group is complete once all three names have gone through create(). Verbose lines go to a
// temporary file, where lines() picks them up.
class Links : public buffer_test::BufferTest {
protected:
    void SetUp() override {
        BufferTest::SetUp();
        saved_type_ = props_type();
        clear_link_table();
        buffer_test::write_file(path("a"), "twelve bytes");
        ASSERT_EQ(::link(path("a").c_str(), path("b").c_str()), 0);
        ASSERT_EQ(::link(path("a").c_str(), path("c").c_str()), 0);
        // The tests pass relative names, so the process moves into the test directory; TearDown
        // needs the old path to leave it again before the base class cleans up.
        ASSERT_EQ(::getcwd(cwd_, sizeof cwd_), cwd_);
        ASSERT_EQ(::chdir(dir_.c_str()), 0);
        lines_ = std::tmpfile();
        Settings& s = use_archives({"out"}, true);
        s.diagnostics.verbose = 1;
        // The creation state is shared by the whole process and would carry over from an earlier
        // test.
        create_state() = CreateState{};
    }
    void TearDown() override {
        clear_link_table();
        set_props(saved_type_);
        std::fclose(lines_);
        ASSERT_EQ(::chdir(cwd_), 0);
        BufferTest::TearDown();
        ArchiveStats& st = archive_stats();
        st.records = st.partial_bytes = st.previous_records = st.previous_partial_bytes = 0;
    }
    // The order matters: the format is set before the archive is opened, and the list stream is
    // replaced after it, or opening would override the choice.
    void start_format(int type) {
        set_props(type);
        start(20);
        mutable_settings().derived.list_stream = lines_;  // opening the archive chose one
    }
    // The verbose lines written since the last call.
    std::string lines() {
        std::fflush(lines_);
        std::string out;
        std::rewind(lines_);
        char buf[256];
        while (std::fgets(buf, sizeof buf, lines_)) out += buf;
        // Rewinding before the cut puts the next line at offset 0. Without it the stream would go
        // on writing at its old position and leave a gap of NUL bytes in front.
        std::rewind(lines_);
        ::ftruncate(fileno(lines_), 0);
        return out;
    }
    std::string report() {
        ::testing::internal::CaptureStderr();
        report_missing_links();
        return ::testing::internal::GetCapturedStderr();
    }
    int saved_type_ = 0;
    char cwd_[4096];
    FILE* lines_ = nullptr;
};

TEST_F(Links, TarFormatsWriteLaterNamesAsLinks) {
    start_format(H_USTAR);
    create("a", false);
    create("b", false);
    EXPECT_EQ(lines(), "a a 12 bytes, 1 tape blocks\na b link to a\n");
    // One of the three links is still outstanding, and the report names the group by its first
    // name. Reporting leaves the table alone: "c" is still written as a link to "a" afterwards.
    EXPECT_EQ(report(), std::string(program_name()) + ": Missing links to 'a'.\n");
    EXPECT_EQ(archive_stats().problems[static_cast<int>(Problem::missing_links)].load(), 1);
    create("c", false);
    EXPECT_EQ(lines(), "a c link to a\n");
    EXPECT_EQ(report(), "");
}

TEST_F(Links, MoreNamesThanLinksAndTheDebugFigures) {
    start_format(H_USTAR);
    for (const char* n : {"a", "b", "c"}) create(n, false);
    EXPECT_EQ(lines(), "a a 12 bytes, 1 tape blocks\na b link to a\na c link to a\n");
    // A name met again is in the archive already: nothing is written.
    ::testing::internal::CaptureStderr();
    // After a, b and c the outstanding count is 0. Names already archived must not lower it, or
    // these two calls would print the warning expected for "d" below.
    create("b", false);
    create("a", false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lines(), "");
    // A link made during the run is one name more than the count.
    ASSERT_EQ(::link("a", "d"), 0);
    ::testing::internal::CaptureStderr();
    create("d", false);
    std::string err = ::testing::internal::GetCapturedStderr();
    // "d" is a fourth name for a file recorded with three links, so the count goes from 0 to -1.
    // It is still archived as a link.
    EXPECT_EQ(err, std::string(program_name()) + ": a: Linkcount below zero (-1)\n");
    EXPECT_EQ(lines(), "a d link to a\n");
    mutable_settings().diagnostics.debug = 1;
    std::string r = report();
    // A count of -1 is reported like a positive one, since it is not zero. The debug figures show
    // one table entry for all four names.
    EXPECT_NE(r.find("Missing links to 'a'.\n"), std::string::npos) << r;
    EXPECT_NE(r.find("hardlinks: 1 hashents: 1/256 maxlen: 1\n"), std::string::npos) << r;
    mutable_settings().diagnostics.debug = 0;
}

TEST_F(Links, LinkDataFormatsWriteTheGroupWithItsLastName) {
    // In this format the data goes out once, with the name that completes the group. The earlier
    // names wait and are then written as links to that last name, here "c".
    start_format(H_CRC);
    create("a", false);
    create("b", false);
    EXPECT_EQ(lines(), "") << "nothing while names are still to come";
    create("c", false);
    EXPECT_EQ(lines(), "a a link to c\na b link to c\na c 12 bytes, 1 tape blocks\n");
    flush_pending_links();
    EXPECT_EQ(lines(), "");
    EXPECT_EQ(report(), "");
}

TEST_F(Links, PendingGroupsAreWrittenAtTheEndFromWhereTheyWereFound) {
    start_format(H_CRC);
    create("a", false);
    create("b", false);
    EXPECT_EQ(lines(), "");
    // A later C= must not lose them: the group keeps the paths that opened it.
    ASSERT_EQ(::chdir("/"), 0);
    // Two of three names have arrived, so the flush has to close the group itself: both names
    // become links to "a", and the data follows under "a".
    flush_pending_links();
    EXPECT_EQ(lines(), "a a link to a\na b link to a\na a 12 bytes, 1 tape blocks\n");
    std::string r = report();
    EXPECT_NE(r.find("Missing links to 'a'.\n"), std::string::npos) << r;
    flush_pending_links();
    EXPECT_EQ(lines(), "") << "a group is written once";
}

TEST_F(Links, PendingGroupFoundThroughAnotherName) {
    start_format(H_CRC);
    create("a", false);
    create("b", false);
    // The file is still reachable through "b", which was queued too. The data is read that way but
    // keeps the member name "a".
    ASSERT_EQ(::unlink(path("a").c_str()), 0);
    flush_pending_links();
    EXPECT_EQ(lines(), "a a link to a\na b link to a\na a 12 bytes, 1 tape blocks\n");
}

TEST_F(Links, PendingGroupWhoseNamesAreAllGone) {
    start_format(H_CRC);
    create("a", false);
    create("b", false);
    // Renaming keeps the file but takes away both names the group knows. "c" still leads to it,
    // yet it was not given to create(), so the flush cannot use it. It reports the first name and
    // writes nothing.
    ASSERT_EQ(::rename("a", "x"), 0);
    ASSERT_EQ(::rename("b", "y"), 0);
    ::testing::internal::CaptureStderr();
    flush_pending_links();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("No such file or directory. Cannot stat 'a'.\n"), std::string::npos) << err;
    EXPECT_EQ(lines(), "");
}

}  // namespace
