// Reading records: record-size detection, -B, short and truncated input,
// blocks handed out in place.
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/wait.h>

#include "base/messages.h"
#include "buffer_fixture.h"

using namespace buffer_test;

namespace {

// Messages without the program-name prefix, for exact comparison.
std::string plain(std::string text) {
    std::string prefix = std::string(trov::program_name()) + ": ";
    // Each search starts again from the front and each erase shortens the text, so the loop ends;
    // the prefix can't be empty because it holds at least the colon and blank.
    for (size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, prefix.size());
    return text;
}

// A medium that hands out at most `chunk` bytes per read and counts calls.
struct Script {
    std::string data;
    // Offset of the next byte to hand out. It can't pass data.size(), because each read is capped
    // by what remains.
    size_t at = 0;
    size_t chunk = 0;
    int reads = 0;
} g_script;

ssize_t script_read(int, char* buf, size_t count) {
    g_script.reads++;
    // The smallest of the three limits wins: what the caller asked for, the chunk size, and the
    // bytes left. Once the data is used up this gives 0, which a reader takes as the end of the
    // file.
    size_t n = std::min({count, g_script.chunk, g_script.data.size() - g_script.at});
    std::memcpy(buf, g_script.data.data() + g_script.at, n);
    g_script.at += n;
    return static_cast<ssize_t>(n);
}
ssize_t script_write(int, const char*, size_t) { return -1; }
int script_close(int) { return 0; }
// Fails with ENOTTY, as a tape request does on a descriptor that is no tape drive.
int script_tape_op(int, int, int) {
    errno = ENOTTY;
    return -1;
}
int64_t script_seek(int, int64_t, int) { return 0; }
// The entries are matched by position, so their order must follow the members of MediumOps.
const trov::MediumOps script_ops = {script_read, script_write, script_close, script_tape_op, script_seek};

class ReadTest : public BufferTest {
protected:
    // Opens a real archive, then reads from `fd` through `ops` instead.
    void start_on(int fd, int blocking_factor, const trov::MediumOps& ops = trov::local_medium_ops()) {
        // The ordinary opening runs on /dev/null, which has to exist but supplies no data for the
        // test. The archive name stays in the settings after the swap, which is why the read error
        // test expects /dev/null in its message.
        use_archives({"/dev/null"}, false);
        start(blocking_factor);
        trov::close_archive();
        // The swap has to happen before the first fill(), since that read settles the record size.
        trov::replace_archive_medium(fd, ops);
    }
};

// Writes `count` packets of `size` bytes into a socket that keeps their
// boundaries, as a tape keeps its records.
int tape_like(size_t size, int count, std::string* sent) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) < 0) return -1;
    // All packets are written before anyone reads, in the same process, so the socket must hold
    // them all or write() would block for good. The largest use here is 3 * 10240 = 30720 bytes,
    // far below the 1 MiB asked for.
    int sndbuf = 1 << 20;
    ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    for (int i = 0; i < count; i++) {
        // The index serves as seed, so records that were swapped or repeated would show in the
        // comparison with `sent`.
        std::string rec = pattern(size, static_cast<unsigned>(i));
        if (::write(sv[1], rec.data(), rec.size()) != static_cast<ssize_t>(rec.size())) return -1;
        *sent += rec;
    }
    ::close(sv[1]);
    // The caller gets the reading end. The writing end is already closed, so a read after the last
    // packet returns 0.
    return sv[0];
}

}  // namespace

// A factor of 40 makes room for 20480 bytes, but the first packet brings 10240, so the record size
// drops to 20 blocks and a message says so. A 512-byte packet read with factor 20 drops it to 1
// block. When the sizes agree, nothing is printed.
TEST_F(ReadTest, RecordSizeComesFromTheFirstRecordRead) {
    struct Case {
        size_t written;  // record size the archive was written with
        int read_with;   // blocking factor used for reading
        const char* message;
    } cases[] = {
        {10240, 40, "Blocksize = 20 records.\n"},
        {512, 20, "Blocksize = 1 records.\n"},
        {10240, 20, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        std::string sent;
        int fd = tape_like(c.written, 3, &sent);
        ASSERT_GE(fd, 0);
        start_on(fd, c.read_with);
        testing::internal::CaptureStderr();
        std::string got;
        // fill() returns the number of bytes now at buffer_start(), which the next call replaces,
        // so they are copied out each time round.
        for (int64_t n; (n = trov::fill()) > 0;) got.append(trov::buffer_start(), static_cast<size_t>(n));
        EXPECT_EQ(plain(testing::internal::GetCapturedStderr()), c.message);
        EXPECT_EQ(got, sent);
        EXPECT_EQ(trov::record_size(), static_cast<int>(c.written));
        EXPECT_EQ(trov::archive_stats().record_size, static_cast<int>(c.written));
        EXPECT_EQ(trov::archive_stats().blocking_factor, static_cast<int>(c.written / 512));
        EXPECT_EQ(trov::archive_stats().records, 3);
        // The shortened reads count as full records, because they are measured against the new
        // record size and not the one asked for.
        EXPECT_EQ(trov::archive_stats().partial_bytes, 0);
        // Ends this case's archive so that the next one can open its own with another blocking
        // factor.
        trov::close_archive();
    }
}

// Only the first read may settle the record size. It goes from 20480 to 10240 bytes here, and the
// later packet of 1024 bytes, though made of whole blocks, counts as a partial record and brings
// no second message.
TEST_F(ReadTest, RecordSizeShrinksOnlyOnce) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    for (size_t size : {10240u, 10240u, 1024u}) {
        std::string rec = pattern(size);
        ASSERT_EQ(::write(sv[1], rec.data(), size), static_cast<ssize_t>(size));
    }
    ::close(sv[1]);
    start_on(sv[0], 40);
    testing::internal::CaptureStderr();
    EXPECT_EQ(trov::fill(), 10240);
    EXPECT_EQ(trov::fill(), 10240);
    EXPECT_EQ(trov::fill(), 1024);
    EXPECT_EQ(trov::fill(), 0);
    EXPECT_EQ(plain(testing::internal::GetCapturedStderr()), "Blocksize = 20 records.\n");
    EXPECT_EQ(trov::record_size(), 10240);
    EXPECT_EQ(trov::archive_stats().records, 2);
    EXPECT_EQ(trov::archive_stats().partial_bytes, 1024);
}

TEST_F(ReadTest, FirstReadNotInWholeBlocksIsFatal) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // 1000 bytes are one block of 512 and 488 left over, so no whole number of blocks fits.
    std::string data = pattern(1000);
    ASSERT_EQ(::write(p[1], data.data(), data.size()), 1000);
    ::close(p[1]);
    start_on(p[0], 20);
    EXPECT_EXIT(trov::fill(), testing::ExitedWithCode(255), "Invalid blocksize 1000 bytes.\n");
}

TEST_F(ReadTest, RepeatedReadsFillWholeRecordsFromShortReads) {
    // -B (or standard input) keeps reading until the record is full; without
    // it every record is one read, whatever the medium hands out.
    struct Case {
        int B;
        size_t chunk;
        int64_t first_fill;
        // With chunks of 700, fourteen reads bring 9800 bytes and the fifteenth the missing 440.
        // Without -B a single read of 4096 bytes stands as the whole record.
        int reads_for_first;
    } cases[] = {{1, 700, 10240, 15}, {1, 10240, 10240, 1}, {0, 10240, 10240, 1}, {0, 4096, 4096, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "B=" << c.B << " chunk=" << c.chunk);
        // A fresh script for each case puts the position and the read count back to zero;
        // otherwise the counts would add up over the cases.
        g_script = Script{pattern(3 * 10240), 0, c.chunk, 0};
        // The descriptor can be -1 because none of the script functions looks at it.
        start_on(-1, 20, script_ops);
        trov::mutable_settings().archive.read_full_records = c.B;
        testing::internal::CaptureStderr();
        EXPECT_EQ(trov::fill(), c.first_fill);
        // The text is dropped: the 4096 case shrinks the record from 20 blocks to 8, and the
        // wording of that message is checked elsewhere.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_script.reads, c.reads_for_first);
        EXPECT_EQ(std::string(trov::buffer_start(), static_cast<size_t>(c.first_fill)),
                  g_script.data.substr(0, static_cast<size_t>(c.first_fill)));
    }
}

TEST_F(ReadTest, PipeWithDribblingWriterReadsFullRecordsWithB) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::string data = pattern(2 * 10240);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so it neither returns into the test framework nor runs
    // TearDown on the directory it shares with the parent.
    if (pid == 0) {
        ::close(p[0]);
        for (size_t at = 0; at < data.size(); at += 100) {
            // 20480 is no multiple of 100, so the last write is cut to the remaining 80 bytes.
            if (::write(p[1], data.data() + at, std::min<size_t>(100, data.size() - at)) < 0) _exit(1);
            // A pause after every twentieth write lets the reader catch up and find the pipe short
            // of a full record.
            if (at % 2000 == 0) ::usleep(1000);
        }
        _exit(0);
    }
    ::close(p[1]);
    // The parent has closed its own copy of the writing end by now. If it kept it, the pipe would
    // never report its end and the fill() loop would hang.
    start_on(p[0], 20);
    trov::mutable_settings().archive.read_full_records = 1;
    std::string got;
    for (int64_t n; (n = trov::fill()) > 0;) {
        EXPECT_EQ(n, 10240);
        got.append(trov::buffer_start(), static_cast<size_t>(n));
    }
    int status;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(got, data);
    EXPECT_EQ(trov::archive_stats().records, 2);
}

TEST_F(ReadTest, StandardInputTurnsOnRepeatedReads) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::string data = pattern(10240);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(p[0]);
        // 10240 bytes go out in 20 writes of one block each, with a pause after each, so a single
        // read would probably return less than a record.
        for (size_t at = 0; at < data.size(); at += 512) {
            if (::write(p[1], data.data() + at, 512) < 0) _exit(1);
            ::usleep(500);
        }
        _exit(0);
    }
    ::close(p[1]);
    // Descriptor 0 is replaced by the pipe for this test, so the real standard input is kept here
    // and put back at the end.
    int saved_stdin = ::dup(0);
    ::dup2(p[0], 0);
    ::close(p[0]);
    // Cleared first, so that the 1 found after start() can only have come from opening standard
    // input.
    use_archives({"-"}, false).archive.read_full_records = 0;
    start(20);
    EXPECT_EQ(trov::settings().archive.read_full_records, 1);
    EXPECT_EQ(trov::archive_descriptor(), 0);
    EXPECT_EQ(trov::fill(), 10240);
    EXPECT_EQ(std::string(trov::buffer_start(), 10240), data);
    // Closing comes before the old standard input is put back, so that it acts on the pipe and not
    // on the restored descriptor.
    trov::close_archive();
    ::dup2(saved_stdin, 0);
    ::close(saved_stdin);
    int status;
    ::waitpid(pid, &status, 0);
}

// A file of 10940 bytes gives one full record and 700 partial bytes without complaint. One of
// 10340 leaves 100 bytes, which are still delivered and counted but reported as too small. An
// empty file is simply at its end, with no message.
TEST_F(ReadTest, ShortAndTruncatedArchives) {
    struct Case {
        size_t size;
        std::vector<int64_t> fills;
        int64_t records, partial;
        bool too_small;
    } cases[] = {
        {100, {100, 0}, 0, 100, true},
        {10240 + 700, {10240, 700, 0}, 1, 700, false},
        {10240 + 100, {10240, 100, 0}, 1, 100, true},
        {0, {0}, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        write_file(path("a.tar"), pattern(c.size));
        use_archives({"a.tar"}, false);
        start(20);
        testing::internal::CaptureStderr();
        for (int64_t expected : c.fills) EXPECT_EQ(trov::fill(), expected);
        EXPECT_EQ(trov::fill(), 0);  // the end stays the end
        std::string err = plain(testing::internal::GetCapturedStderr());
        // The message gives the size of the last, short read and not of the file, so 10340 bytes
        // are reported as 100.
        std::string too_small = "Error reading '" + path("a.tar") + "' size (" +
                                std::to_string(c.size % 10240) + ") too small.\n";
        EXPECT_EQ(err, c.too_small ? too_small : "");
        EXPECT_EQ(trov::archive_stats().records, c.records);
        EXPECT_EQ(trov::archive_stats().partial_bytes, c.partial);
        trov::close_archive();
    }
}

TEST_F(ReadTest, BlocksAreHandedOutInPlaceAndCopiedAcrossRecords) {
    std::string data = pattern(3 * 1024);
    write_file(path("a.tar"), data);
    use_archives({"a.tar"}, false);
    // A factor of 2 makes records of 1024 bytes, so the file holds three, and the steps below
    // cross both boundaries between them.
    start(2);

    // The argument is a minimum: the span covers everything left in the record, 1024 bytes here.
    // Neither this call nor peek_block() consumes anything; only advance_reading() and
    // read_bytes() move on.
    std::span<char> block = trov::get_block_for_reading(512);
    ASSERT_EQ(block.size(), 1024u);
    EXPECT_EQ(block.data(), trov::buffer_start());
    char peeked[512], again[512];
    EXPECT_EQ(trov::peek_block(peeked), 512);
    EXPECT_EQ(trov::peek_block(again), 512);
    EXPECT_EQ(std::memcmp(peeked, again, 512), 0);
    EXPECT_EQ(std::string(peeked, 512), data.substr(0, 512));

    trov::advance_reading(512);
    EXPECT_EQ(trov::block_number(), 0);  // the block just consumed
    char piece[700];
    EXPECT_EQ(trov::read_bytes(piece, 700), 700);  // 512 from record 1, 188 from record 2
    EXPECT_EQ(std::string(piece, 700), data.substr(512, 700));
    EXPECT_EQ(trov::archive_stats().records, 2);

    std::span<char> rest = trov::get_block_for_reading(512);
    // The previous read took 188 bytes of the second record, so 836 remain, and they start 188
    // bytes into the buffer.
    EXPECT_EQ(rest.size(), 1024u - 188);
    EXPECT_EQ(rest.data(), trov::buffer_start() + 188);
    // Using up the second record puts the next read at offset 2048, the start of the last one.
    trov::advance_reading(static_cast<int64_t>(rest.size()));

    char tail[2000];
    // A request that can't be met in full returns -1 and not a short count, although the bytes
    // that were there have been copied.
    EXPECT_EQ(trov::read_bytes(tail, 2000), -1);  // only 1024 bytes were left
    EXPECT_EQ(std::string(tail, 1024), data.substr(2048));
    EXPECT_TRUE(trov::get_block_for_reading(1).empty());
    EXPECT_EQ(trov::peek_block(tail), -1);
}

TEST_F(ReadTest, ReadErrorIsFatalWithTheSystemError) {
    use_archives({"/dev/null"}, false);
    start(20);
    trov::close_archive();
    int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);  // reading a directory fails
    ASSERT_GE(fd, 0);
    trov::replace_archive_medium(fd, trov::local_medium_ops());
    // The exit code is the errno value itself, unlike the 255 of the invalid block size. The
    // middle of the pattern lets other lines stand between the error and the statistics.
    EXPECT_EXIT(trov::fill(), testing::ExitedWithCode(EISDIR),
                "Is a directory. Error reading '/dev/null'.\n(.|\n)*0 blocks \\+ 0 bytes");
}

TEST_F(ReadTest, SwappedArchiveIsExchangedInPairs) {
    // Swapping each pair turns badcfe into abcdef. The 1018 further bytes fill the record of two
    // blocks, and being equal they look the same after the exchange.
    write_file(path("a.tar"), std::string("badcfe") + std::string(1018, 'x'));
    use_archives({"a.tar"}, false);
    start(2);
    // The flag has to be set before fill(), which does the exchange as part of reading.
    trov::archive_stats().swapped = 1;
    ASSERT_EQ(trov::fill(), 1024);
    EXPECT_EQ(std::string(trov::buffer_start(), 6), "abcdef");
}
