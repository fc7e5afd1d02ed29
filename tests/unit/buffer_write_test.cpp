// Writing records: padding, in-place blocks, write errors, opening for
// creation, and backing up over the end of an archive for appends.
#include <cerrno>
#include <cstring>
#include <sys/wait.h>

#include "base/messages.h"
#include "buffer_fixture.h"

using namespace buffer_test;

namespace {

// Strips each "program: " prefix so that the messages can be compared as whole strings.
std::string plain(std::string text) {
    std::string prefix = std::string(trov::program_name()) + ": ";
    for (size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, prefix.size());
    return text;
}

void put(const std::string& data) { trov::write_bytes(data.data(), static_cast<int64_t>(data.size())); }

}  // namespace

using WriteTest = BufferTest;

// Three data blocks and two end blocks are 2560 bytes. With P at 0 the record is filled up to
// 10240 bytes and counts as one whole record; with P at 1 the 2560 bytes are written as they are
// and count only as partial bytes.
TEST_F(WriteTest, EndOfArchivePadsTheRecordUnlessP) {
    struct Case {
        int P;
        size_t file_size;
        int64_t records, partial;
        const char* line;
    } cases[] = {
        {0, 10240, 1, 0, "1 blocks + 0 bytes (total of 10240 bytes = 10.00k).\n"},
        {1, 3 * 512 + 1024, 0, 2560, "0 blocks + 2560 bytes (total of 2560 bytes = 2.50k).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.P);
        use_archives({"a.tar"}, true).archive.partial_last_record = c.P;
        ::unlink(path("a.tar").c_str());
        start(20);
        std::string data = pattern(3 * 512);
        put(data);
        trov::end_archive();
        trov::close_archive();
        std::string file = read_file(path("a.tar"));
        // This has to stop the test on failure: the substr calls and the length subtraction below
        // rely on the file being at least as long as the data.
        ASSERT_EQ(file.size(), c.file_size);
        EXPECT_EQ(file.substr(0, data.size()), data);
        EXPECT_EQ(file.substr(data.size()), std::string(c.file_size - data.size(), '\0'));
        EXPECT_EQ(trov::archive_stats().records, c.records);
        EXPECT_EQ(trov::archive_stats().partial_bytes, c.partial);
        testing::internal::CaptureStderr();
        trov::print_statistics();
        EXPECT_EQ(plain(testing::internal::GetCapturedStderr()), c.line);
    }
}

TEST_F(WriteTest, BlocksAreFilledInPlaceAndRecordsGoOutWhole) {
    use_archives({"a.tar"}, true);
    start(2);
    // The argument is the least room needed, not the size returned: the span covers the rest of
    // the record, here all 1024 bytes of it.
    std::span<char> room = trov::get_block_for_writing(512);
    ASSERT_EQ(room.size(), 1024u);
    EXPECT_EQ(room.data(), trov::buffer_start());
    std::string a = pattern(1024, 1);
    std::memcpy(room.data(), a.data(), 1024);
    trov::advance_writing(1024);
    EXPECT_EQ(trov::block_number(), 2);
    EXPECT_EQ(read_file(path("a.tar")).size(), 0u);  // nothing written before it is needed

    // Asking for room writes out the full record first.
    room = trov::get_block_for_writing(512);
    ASSERT_EQ(room.size(), 1024u);
    EXPECT_EQ(read_file(path("a.tar")), a);

    // A cpio-like stream leaves the position off block boundaries: a block
    // that no longer fits is refused in place and copied across records.
    trov::advance_writing(100);
    // Filling the bytes after advancing over them works because the record stays in the buffer
    // until more room is asked for.
    std::memset(room.data(), 'h', 100);
    // After 100 bytes the record has 924 left, too few for 1000, and an empty span says so. The
    // position does not move, so put can still copy the data: 924 bytes finish record 2 and 76
    // start the next.
    EXPECT_TRUE(trov::get_block_for_writing(1000).empty());
    std::string b = pattern(1000, 2);
    put(b);
    // Counts whole blocks only: 2124 bytes are 4 blocks and a remainder of 76.
    EXPECT_EQ(trov::block_number(), 4);  // 2 blocks of record 1 + 1100 bytes
    trov::flush();
    trov::close_archive();
    EXPECT_EQ(read_file(path("a.tar")), a + std::string(100, 'h') + b);
    EXPECT_EQ(trov::archive_stats().records, 2);
    // The two full records are counted as records; the 76 bytes that flush wrote at the end count
    // as partial bytes.
    EXPECT_EQ(trov::archive_stats().partial_bytes, 76);
}

TEST_F(WriteTest, FillRecordPadsToAMultipleOrTheRecordEnd) {
    use_archives({"a.tar"}, true);
    start(4);
    std::memset(trov::get_block_for_writing(1).data(), 'x', 10);
    trov::advance_writing(10);
    // Pads the 10 bytes with 502 zeros up to the next multiple of 512.
    trov::fill_record(512);
    EXPECT_EQ(trov::block_number(), 1);
    trov::fill_record(512);  // already a multiple: nothing
    EXPECT_EQ(trov::block_number(), 1);
    // Zero stands for the end of the record, so blocks 2 to 4 are filled here. The zeros come to
    // 2038 in all: 2048 less the 10 bytes of 'x'.
    trov::fill_record(0);
    EXPECT_EQ(trov::block_number(), 4);
    trov::fill_record(0);  // the record is full: nothing more
    trov::flush();
    trov::close_archive();
    EXPECT_EQ(read_file(path("a.tar")), std::string(10, 'x') + std::string(2038, '\0'));
}

TEST_F(WriteTest, FullDiskIsFatalWithTheSystemError) {
    use_archives({"/dev/full"}, true);
    start(20);
    put(pattern(512));
    // put only fills the buffer, so the error first shows when end_archive writes the record. The
    // exit status is the errno value. The pattern needs (.|\n)* to reach the statistics on a later
    // line, and their zeros show that the failed record was not counted.
    EXPECT_EXIT(trov::end_archive(), testing::ExitedWithCode(ENOSPC),
                "No space left on device. Error writing '/dev/full'.\n(.|\n)*0 blocks \\+ 0 bytes");
}

TEST_F(WriteTest, NulloutCountsWithoutWriting) {
    use_archives({"a.tar"}, true).archive.nullout = 1;
    // No archive is opened, yet the records are still counted: 25 blocks and two end blocks make
    // 27, which round up to two records of 20.
    start(20);
    EXPECT_STREQ(trov::current_archive_name(), "null");
    EXPECT_EQ(trov::archive_descriptor(), -1);
    put(pattern(25 * 512));
    trov::end_archive();
    EXPECT_EQ(trov::archive_stats().records, 2);
    EXPECT_EQ(trov::archive_stats().partial_bytes, 0);
    EXPECT_NE(::access(path("a.tar").c_str(), F_OK), 0);
    // Tape requests and seeks report success here, so callers need no special case for the missing
    // archive.
    EXPECT_EQ(trov::tape_control(trov::tape_op_nop(), 1), 0);
    EXPECT_EQ(trov::seek(100, SEEK_SET), 0);
}

TEST_F(WriteTest, CreatingReplacesALargerFileAppendingKeepsIt) {
    write_file(path("a.tar"), std::string(30000, 'o'));
    use_archives({"a.tar"}, true);
    start(20);
    put(pattern(512));
    trov::end_archive();
    trov::close_archive();
    std::string file = read_file(path("a.tar"));
    // The old file had 30000 bytes. Without truncation its tail of 'o' would follow the new
    // record, and a reader that goes past the end blocks would meet it.
    ASSERT_EQ(file.size(), 10240u);
    EXPECT_EQ(file.substr(0, 512), pattern(512));
    EXPECT_EQ(file.substr(512), std::string(10240 - 512, '\0'));

    write_file(path("a.tar"), std::string(30000, 'o'));
    // Opening for append must leave the contents alone: nothing is written before the close, and
    // all 30000 bytes are still there.
    use_archives({"a.tar"}, true).derived.archive_access = trov::ArchiveAccess::append;
    start(20);
    trov::close_archive();
    EXPECT_EQ(read_file(path("a.tar")), std::string(30000, 'o'));
}

TEST_F(WriteTest, ArchiveOnStandardOutputMovesListingToStandardError) {
    // The archive takes over descriptor 1 and is then closed, so a duplicate is kept and put back
    // afterwards; the rest of the test run still needs its standard output.
    int saved = ::dup(1);
    use_archives({"-"}, true);
    start(20);
    EXPECT_EQ(trov::archive_descriptor(), 1);
    // A listing on standard output would end up between the archive's bytes. With a named archive,
    // as below, the listing goes to standard output again.
    EXPECT_EQ(trov::settings().derived.list_stream, stderr);
    trov::close_archive();
    ::dup2(saved, 1);
    ::close(saved);

    use_archives({"a.tar"}, true);
    start(20);
    EXPECT_EQ(trov::settings().derived.list_stream, stdout);
}

TEST_F(WriteTest, KeyLetterArchiveRefusesToOverwriteAPlainFile) {
    write_file(path("a.tar"), "old");
    trov::set_archive_from_key_letter(true);
    use_archives({"a.tar"}, true);
    // Done apart from open_archive, so that the buffer is ready in this process and only the
    // opening runs in the child that exits.
    trov::setup_buffer(20);
    EXPECT_EXIT(trov::open_archive(), testing::ExitedWithCode(255),
                "Will not overwrite non empty plain files in compat mode.\n");

    // The same file is now accepted with a warning instead of a fatal error. The child's refusal
    // changed nothing here, so the file still holds "old" at this point.
    trov::mutable_settings().derived.key_letter_overwrite_warns = true;
    testing::internal::CaptureStderr();
    trov::open_archive();
    EXPECT_EQ(plain(testing::internal::GetCapturedStderr()),
              "WARNING: Overwriting archive file '" + path("a.tar") + "'.\n");
    trov::close_archive();

    // An empty file or a missing one is fine for everyone.
    trov::mutable_settings().derived.key_letter_overwrite_warns = false;
    write_file(path("a.tar"), "");
    trov::open_archive();
    trov::close_archive();
    // This flag is not set through the settings, so it is put back by hand; left on, it would make
    // later tests refuse existing files.
    trov::set_archive_from_key_letter(false);
}

TEST_F(WriteTest, OpenFailureIsFatal) {
    use_archives({path("no/such/dir/a.tar")}, true);
    trov::setup_buffer(20);
    // The exit status is again the errno of the failed call, ENOENT for the missing directory.
    EXPECT_EXIT(trov::open_archive(), testing::ExitedWithCode(ENOENT),
                "No such file or directory. Cannot open '.*no/such/dir/a.tar'.\n");
}

TEST_F(WriteTest, TapeRequestsFailOnPlainFiles) {
    use_archives({"a.tar"}, true);
    start(20);
    // Cleared first, so that ENOTTY below can only come from this request.
    errno = 0;
    EXPECT_EQ(trov::tape_control(trov::tape_op_nop(), 1), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(trov::archive_identity().is_file, true);
}

// An archive of three members' blocks and the end blocks, read the way the
// update scan reads it: up to and including the first end block.
class AppendTest : public BufferTest {
protected:
    // The scan loops below stop at the first block that starts with a zero byte, so no block in
    // here may start with one.
    std::string members = pattern(3 * 512, 5);
};

TEST_F(AppendTest, BackingUpRewritesTheLastRecordFromTheEndBlock) {
    struct Case {
        int blocking_factor;
        int P;  // the old archive was written with a partial last record
    } cases[] = {{2, 0}, {4, 0}, {20, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocking_factor);
        std::string old = members + std::string(1024, '\0');
        // Rounds up to whole records. With a factor of 2, 2560 bytes become (2560 + 1023) / 1024 *
        // 1024 = 3072. With P the file keeps its 2560 bytes and ends in a short record.
        if (!c.P) old.resize((old.size() + c.blocking_factor * 512 - 1) / (c.blocking_factor * 512) *
                                 (c.blocking_factor * 512),
                             '\0');
        write_file(path("a.tar"), old);
        trov::Settings& set = use_archives({"a.tar"}, true);
        set.operation.update = 1;  // opened read-write, scanned, then written
        set.derived.archive_access = trov::ArchiveAccess::append;
        start(c.blocking_factor);
        char block[512];
        for (;;) {
            ASSERT_EQ(trov::read_bytes(block, 512), 512);
            if (block[0] == '\0') break;
        }
        // Has to come right after the first end block was read, since that is the place where the
        // new members will start.
        trov::mark_end_for_update();
        int64_t records_read = trov::archive_stats().records;
        int64_t partial_read = trov::archive_stats().partial_bytes;
        int last = trov::archive_stats().last_record_size;
        trov::back_up();
        // Backing up also takes the record out of the statistics, because it will be written a
        // second time. A full record lowers the record count by one; a short one, as in the last
        // case, lowers the partial bytes by its size.
        if (last == trov::record_size()) EXPECT_EQ(trov::archive_stats().records, records_read - 1);
        else EXPECT_EQ(trov::archive_stats().partial_bytes, partial_read - last);
        trov::prepare_update();
        // With a factor of 2 the end block is the second block of its record. The member block
        // before it must survive in the buffer, or rewriting the record would destroy it.
        EXPECT_EQ(trov::block_number(), 3);  // the next header replaces the end block

        std::string added = pattern(2 * 512, 9);
        put(added);
        trov::end_archive();
        trov::close_archive();
        std::string expect = members + added + std::string(1024, '\0');
        // Asks the settings instead of c.P, as the test does not set this value itself.
        if (!trov::settings().archive.partial_last_record) {
            size_t rec = static_cast<size_t>(trov::record_size());
            expect.resize((expect.size() + rec - 1) / rec * rec, '\0');
        }
        std::string file = read_file(path("a.tar"));
        EXPECT_EQ(file.substr(0, expect.size()), expect);
    }
}

TEST_F(AppendTest, DebugTellsAFileFromATape) {
    write_file(path("a.tar"), members + std::string(9 * 1024, '\0'));
    use_archives({"a.tar"}, true).operation.update = 1;
    trov::mutable_settings().derived.archive_access = trov::ArchiveAccess::append;
    trov::mutable_settings().diagnostics.debug = 1;
    start(20);
    char block[512];
    // The condition does all the work: it reads block by block until the first end block or a
    // short read.
    while (trov::read_bytes(block, 512) == 512 && block[0] != '\0') {
    }
    trov::mark_end_for_update();
    testing::internal::CaptureStderr();
    trov::back_up();
    std::string err = testing::internal::GetCapturedStderr();
    // One record of 10240 bytes has been read, though the scan stopped at its fourth block.
    // Backing up therefore seeks from 10240 to 0, by the whole record and not by the blocks used.
    EXPECT_NE(err.find("filepos: 10240 seeking to: 0 bigsize: 10240\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Is a file: lseek()\n"), std::string::npos) << err;
    // Checks the real file position and not just the message.
    EXPECT_EQ(::lseek(trov::archive_descriptor(), 0, SEEK_CUR), 0);
}

TEST_F(AppendTest, BackingUpOnAPipeIsFatal) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::string data = members + std::string(9 * 1024, '\0');
    // Written before anyone reads, so the data must fit into the pipe's own buffer; 10752 bytes do
    // under Linux defaults. Closing the write end then lets a reader see the end instead of
    // waiting.
    ASSERT_EQ(::write(p[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(p[1]);
    // Opening and closing /dev/null gets the buffer ready for reading; after that the pipe takes
    // the place of the medium.
    use_archives({"/dev/null"}, false);
    start(20);
    trov::close_archive();
    trov::replace_archive_medium(p[0], trov::local_medium_ops());
    char block[512];
    while (trov::read_bytes(block, 512) == 512 && block[0] != '\0') {
    }
    trov::mark_end_for_update();
    // A pipe has neither tape requests nor a file position, so backing up fails with ESPIPE, which
    // becomes the exit status.
    EXPECT_EXIT(trov::back_up(), testing::ExitedWithCode(ESPIPE),
                "Illegal seek. Cannot backspace medium.\n");
}

TEST_F(AppendTest, UpdateRefusesTheFifo) {
    // The copy holds the same functions as the direct table, so the refusal cannot depend on what
    // they do. Being static, it stays valid after the test body returns.
    static const trov::BufferOps fifo_like = trov::direct_buffer_ops();
    use_archives({"a.tar"}, true);
    start(20);
    trov::set_buffer_ops(fifo_like);
    errno = 0;
    // With errno at 0 no particular status is expected; any normal exit other than 0 will do.
    EXPECT_EXIT(trov::prepare_update(), [](int st) { return WIFEXITED(st) && WEXITSTATUS(st) != 0; },
                "Cannot update tape with FIFO.\n");
}

namespace {

// A tape drive over a file: records keep their sizes, the tape requests
// move over whole records, and seeking is not possible.
struct FakeTape {
    // A stack of the file offsets at which the transferred records began. It outlives a single
    // test case, so it has to be cleared before each use.
    static std::vector<off_t>& starts() {
        static std::vector<off_t> s;
        return s;
    }
    // Called before the transfer, while the file position is still the start of the record.
    static void note(int fd) { starts().push_back(::lseek(fd, 0, SEEK_CUR)); }
    static ssize_t read(int fd, char* buf, size_t n) {
        note(fd);
        ssize_t got = ::read(fd, buf, n);
        if (got <= 0) starts().pop_back();  // a file mark is no record
        return got;
    }
    static ssize_t write(int fd, const char* buf, size_t n) {
        note(fd);
        return ::write(fd, buf, n);
    }
    // Backspacing goes to the start of the record count places from the end and forgets the
    // records passed. With starts 0 and 10240, a count of 1 seeks to 10240 and leaves 0. The count
    // must be at least 1; one beyond the recorded starts fails, like running into the beginning of
    // the tape.
    static int tape_op(int fd, int op, int count) {
        if (op == trov::tape_op_nop()) return 0;
        if (op != trov::tape_op_bsr() || count > static_cast<int>(starts().size())) return -1;
        off_t to = starts()[starts().size() - static_cast<size_t>(count)];
        starts().resize(starts().size() - static_cast<size_t>(count));
        return ::lseek(fd, to, SEEK_SET) < 0 ? -1 : 0;
    }
    // Fails just as on a pipe, so backing up can only succeed through tape requests.
    static int64_t seek(int, int64_t, int) {
        errno = ESPIPE;
        return -1;
    }
    static int close(int fd) { return ::close(fd); }
};
// The entries are positional and must keep the order of the MediumOps members: close comes before
// tape_op.
const trov::MediumOps fake_tape_ops = {FakeTape::read, FakeTape::write, FakeTape::close, FakeTape::tape_op,
                                       FakeTape::seek};

}  // namespace

// The scan's reading of the end blocks on a tape: the second end block may
// come with the next record, which must then be backed over as well.
TEST_F(AppendTest, OnATapeTheRecordWithTheEndBlockIsWrittenAgain) {
    // With 3 member blocks both end blocks lie in the first record. With 19 the first end block is
    // block 20, the last of its record, and the second starts another record, so two records must
    // be backed over.
    for (size_t member_blocks : {3, 19}) {
        SCOPED_TRACE(member_blocks);
        std::string old = pattern(member_blocks * 512, 5) + std::string(1024, '\0');
        old.resize((old.size() + 10239) / 10240 * 10240, '\0');
        write_file(path("a.tar"), old);
        trov::Settings& set = use_archives({"a.tar"}, true);
        set.operation.update = 1;
        set.derived.archive_access = trov::ArchiveAccess::append;
        start(20);
        int fd = trov::archive_descriptor();
        trov::replace_archive_medium(fd, fake_tape_ops);
        FakeTape::starts().clear();
        char block[512];
        for (;;) {
            ASSERT_EQ(trov::read_bytes(block, 512), 512);
            if (block[0] == '\0') break;
        }
        // Marked before the second end block is read: the new data must replace the first one,
        // even when the next read brings in another record.
        trov::mark_end_for_update();
        ASSERT_EQ(trov::read_bytes(block, 512), 512);  // the second end block
        trov::back_up();
        trov::prepare_update();
        std::string added = pattern(2 * 512, 9);
        put(added);
        trov::end_archive();
        trov::close_archive();
        std::string expect = pattern(member_blocks * 512, 5) + added + std::string(1024, '\0');
        expect.resize((expect.size() + 10239) / 10240 * 10240, '\0');
        // Compares the whole file, so a record written at the wrong place or one too many would
        // show.
        EXPECT_EQ(read_file(path("a.tar")), expect);
    }
}
