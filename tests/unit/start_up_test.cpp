// What the driver decides at start-up for io: how the archive is used, and
// which streams follow from an archive on standard input or output.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/settings.h"
#include "driver/check_settings.h"
#include "driver/options/own_options.h"
#include "own_options_parse.h"

using namespace trov;

namespace {

// Takes the arguments by value: the rows below are const, so a row's list is copied here and the
// copy is moved on to the parser.
const Settings& parse(std::vector<std::string> args) { return parse_own_command_line(std::move(args)); }

class StartUp : public testing::Test {
protected:
    // Both tests write to the global settings, so the whole struct is copied here and put back in
    // TearDown; otherwise a row's archive access or list stream would carry over into the next
    // test.
    void SetUp() override { saved_ = settings(); }
    void TearDown() override { mutable_settings() = saved_; }
    Settings saved_;
};

TEST_F(StartUp, ArchiveAccessFollowsTheOperation) {
    struct Case {
        std::vector<std::string> args;
        ArchiveAccess access;
    } cases[] = {
        {{"trov", "-c", "a"}, ArchiveAccess::create},
        {{"trov", "-u", "a"}, ArchiveAccess::append},
        {{"trov", "-r", "a"}, ArchiveAccess::append},
        {{"trov", "-t"}, ArchiveAccess::read},
        {{"trov", "-x"}, ArchiveAccess::read},
        {{"trov", "-print-artype"}, ArchiveAccess::read},
        {{"trov", "-copy", "a", "b"}, ArchiveAccess::copy},
        {{"trov", "-c", "-t", "a", "b"}, ArchiveAccess::copy},
    };
    for (const Case& c : cases) {
        // The trace shows just the option after the program name, so "-c" can mean the first row
        // or the last, where -t beside it turns create into copy.
        SCOPED_TRACE(c.args[1]);
        EXPECT_EQ(parse(c.args).derived.archive_access, c.access);
    }
}

TEST_F(StartUp, StandardStreamsFollowTheFirstArchive) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        // An index past the end starts over: 2 with the names "-" and "b.tar" lands on "-", so the
        // listing moves to stderr.
        int index;
        ArchiveAccess access;
        int nullout;
        bool full_records;
        FILE* list_stream;
    } cases[] = {
        {"reading standard input", {"-"}, 0, ArchiveAccess::read, 0, true, stdout},
        {"no name at all is standard input", {}, 0, ArchiveAccess::read, 0, true, stdout},
        {"creating on standard output", {"-"}, 0, ArchiveAccess::create, 0, false, stderr},
        {"appending on standard output", {"-"}, 0, ArchiveAccess::append, 0, false, stderr},
        {"creating a file", {"a.tar"}, 0, ArchiveAccess::create, 0, false, stdout},
        {"reading a file", {"a.tar"}, 0, ArchiveAccess::read, 0, false, stdout},
        {"the name at the start index", {"a.tar", "-"}, 1, ArchiveAccess::create, 0, false, stderr},
        {"the start index wraps", {"-", "b.tar"}, 2, ArchiveAccess::create, 0, false, stderr},
        {"-nullout creates to no stream", {"-"}, 0, ArchiveAccess::create, 1, false, stdout},
        {"-nullout does not apply to -u", {"-"}, 0, ArchiveAccess::append, 1, false, stderr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings& s = mutable_settings();
        // A fresh Settings for each row keeps one row's names or nullout out of the next.
        s = Settings{};
        s.archive.archive_names = c.names;
        s.archive.archive_index = c.index;
        s.derived.archive_access = c.access;
        s.archive.nullout = c.nullout;
        // Cleared so that the stream compared below must come from settle_standard_streams, which
        // has to set it even when the listing stays on stdout.
        s.derived.list_stream = nullptr;
        settle_standard_streams(s);
        EXPECT_EQ(s.archive.read_full_records != 0, c.full_records);
        EXPECT_EQ(s.derived.list_stream, c.list_stream);
    }
}

}  // namespace
