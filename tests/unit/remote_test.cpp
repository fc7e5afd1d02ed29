// The remote tape client: names, request texts and tape numbers; the
// reply parser over hostile bytes; and the requests against the real rmt
// server and the tests' stand-in server (tests/fake_rmt.py), started here
// on a socket pair without a remote shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mtio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "buffer_fixture.h"
#include "io/remote/remote_name.h"
#include "io/remote/rmt_client.h"
#include "io/remote/rmt_reply.h"

namespace {

using trov::ReplyKind;

// The split is at the first colon, so "ab:c:d" gives host "ab" and file "c:d". A single character
// before the colon keeps the name local, as in "c:/x", and so does a leading slash, a leading dot
// path or an empty host.
TEST(RemoteName, WhichNamesAreRemoteAndHowTheySplit) {
    struct Row {
        const char* name;
        bool remote;
        const char* user;
        const char* host;
        const char* file;
    } rows[] = {
        {"host:/dev/nrst0", true, "", "host", "/dev/nrst0"},
        {"me@host:tape", true, "me", "host", "tape"},
        {"host:", true, "", "host", ""},
        {"ab:c:d", true, "", "ab", "c:d"},
        {"a:b", false, "", "", ""},
        {"/abs/x:y", false, "", "", ""}, {"./x:y", false, "", "", ""}, {"../x:y", false, "", "", ""},
        {":x", false, "", "", ""},       {"c:/x", false, "", "", ""},  {"plain", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(trov::is_remote_name(r.name), r.remote) << r.name;
        if (!r.remote) continue;
        trov::RemoteName n = trov::split_remote_name(r.name);
        EXPECT_EQ(n.user, r.user) << r.name;
        EXPECT_EQ(n.host, r.host) << r.name;
        EXPECT_EQ(n.file, r.file) << r.name;
        EXPECT_EQ(trov::remote_name_refusal(n), nullptr) << r.name;
    }
    // Letters, digits and a hyphen pass. The last bad name is a non-ASCII letter in UTF-8, which
    // must be refused whatever the locale thinks of its two bytes.
    EXPECT_TRUE(trov::valid_remote_user("Op-3"));
    for (const char* bad : {"a.b", "a_b", "", "a b", "\xc3\xa9"}) EXPECT_FALSE(trov::valid_remote_user(bad)) << bad;
}

// The number in front is the access mode alone; the other flags travel just as names, so
// O_RDWR|O_CREAT gives 2 and not the sum of both. The value 3 matches none of the three access
// modes and gets a text of its own.
TEST(RmtRequests, OpenModeTextAndTapeNumbers) {
    struct Row {
        int flags;
        const char* text;
    } rows[] = {
        {O_RDONLY, "0 O_RDONLY"},
        {O_RDWR | O_CREAT, "2 O_RDWR|O_CREAT"},
        {O_RDWR | O_CREAT | O_TRUNC, "2 O_RDWR|O_CREAT|O_TRUNC"},
        {O_WRONLY | O_APPEND | O_EXCL, "1 O_WRONLY|O_APPEND|O_EXCL"},
        {3, "3 Cannot Happen"},
    };
    for (const Row& r : rows) {
        char out[100];
        trov::rmt_open_mode_text(r.flags, out, sizeof out);
        EXPECT_STREQ(out, r.text);
    }
    // The protocol has its own operation numbers. On Linux MTWEOF is 5, which a server would take
    // for a rewind if it were sent untranslated. MTRESET has no counterpart and gives -1, while
    // MTRETEN passes through unchanged.
    struct Op {
        int local, protocol;
    } ops[] = {{MTWEOF, 0}, {MTFSF, 1}, {MTBSF, 2}, {MTFSR, 3}, {MTBSR, 4}, {MTREW, 5}, {MTOFFL, 6},
               {MTNOP, 7},  {MTRESET, -1}, {MTRETEN, MTRETEN}};
    for (const Op& o : ops) EXPECT_EQ(trov::rmt_protocol_tape_op(o.local), o.protocol) << o.local;
}

// The prefix picks the base, so "0x1f" is 31 and "010" is 8, which makes "08" a syntax error.
// Leading blanks are refused, and the rows at both ends of int64_t check that one step further is
// refused rather than clamped.
TEST(RmtReply, NumbersAreCheckedForSyntaxAndRange) {
    struct Row {
        const char* text;
        bool ok;
        int64_t value;
    } rows[] = {
        {"0", true, 0},       {"10240", true, 10240}, {"-1", true, -1},  {"+5", true, 5},
        {"0x1f", true, 31},   {"010", true, 8},       {"", false, 0},    {"-", false, 0},
        {"12a", false, 0},    {"08", false, 0},       {" 5", false, 0},  {"0x", false, 0},
        {"9223372036854775807", true, INT64_MAX},     {"9223372036854775808", false, 0},
        {"-9223372036854775808", true, INT64_MIN},    {"-9223372036854775809", false, 0},
        {"99999999999999999999999", false, 0},
    };
    for (const Row& r : rows) {
        int64_t v = 12345;
        EXPECT_EQ(trov::parse_reply_number(r.text, &v), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(v, r.value) << r.text;
        }
    }
}

// Replies from memory, handed out a few bytes per read so that lines and
// data cross the refills of the reply buffer.
struct MemoryServer {
    std::string bytes;
    // Bytes handed out so far; the bounds test reads it to see how much input the parser took.
    size_t pos = 0;
    // Largest count per read. With 7, "E5\nInput/output error\n" first yields "E5\nInpu", so the
    // status line arrives together with the start of its text.
    size_t chunk = 7;
};
// The read hook receives just a descriptor, a buffer and a count, so the server it reads from has
// to be found through a global.
MemoryServer* g_memory = nullptr;

// Returns 0 once the bytes run out, which the reader sees as the end of the connection.
ssize_t memory_read(int, char* buf, size_t count) {
    size_t n = std::min({count, g_memory->chunk, g_memory->bytes.size() - g_memory->pos});
    std::memcpy(buf, g_memory->bytes.data() + g_memory->pos, n);
    g_memory->pos += n;
    return static_cast<ssize_t>(n);
}

// The server must outlive the reader. A later call redirects readers made earlier as well, because
// they share g_memory.
trov::ReplyReader memory_reader(MemoryServer& m) {
    g_memory = &m;
    trov::ReplyReader r;
    r.read = memory_read;
    return r;
}

TEST(RmtReply, StatusLinesAndTheirBounds) {
    // These two lengths sit on either side of the limit: 79 characters are accepted as an error
    // text, 80 are too_long. An error reply needs its second line, so "E5\n" by itself counts as
    // lost.
    std::string line79(79, '7'), line80(80, '8');
    struct Row {
        std::string bytes;
        ReplyKind kind;
        int64_t value;
        const char* text;
    } rows[] = {
        {"A5\n", ReplyKind::success, 5, ""},
        {"E5\nInput/output error\n", ReplyKind::error, 5, "Input/output error"},
        {"F28\nNo space\n", ReplyKind::fatal_error, 28, "No space"},
        {"Xwhat\n", ReplyKind::bad_kind, 0, ""},
        {"\n", ReplyKind::bad_kind, 0, ""},
        {"A\n", ReplyKind::bad_number, 0, ""},
        {"A5x\n", ReplyKind::bad_number, 0, ""},
        {"A99999999999999999999\n", ReplyKind::bad_number, 0, ""},
        {"A5", ReplyKind::lost, 0, ""},
        {"", ReplyKind::lost, 0, ""},
        {"E5\n", ReplyKind::lost, 0, ""},
        {"E5\n" + line80 + "\n", ReplyKind::too_long, 0, ""},
        {"E5\n" + line79 + "\n", ReplyKind::error, 5, line79.c_str()},
        {"A" + line80 + "\n", ReplyKind::too_long, 0, ""},
        {"E5\n" + std::string(100000, 'x'), ReplyKind::too_long, 0, ""},
    };
    for (const Row& r : rows) {
        MemoryServer m{r.bytes};
        trov::ReplyReader reader = memory_reader(m);
        trov::Reply reply = trov::read_reply(reader);
        EXPECT_EQ(static_cast<int>(reply.kind), static_cast<int>(r.kind)) << r.bytes;
        if (reply.kind == ReplyKind::success || reply.kind == ReplyKind::error ||
            reply.kind == ReplyKind::fatal_error) {
            EXPECT_EQ(reply.value, r.value) << r.bytes;
            EXPECT_STREQ(reply.text, r.text) << r.bytes;
        }
        // Never more than two lines' worth, however long the input.
        EXPECT_LE(m.pos, 2 * trov::RMT_LINE_MAX + m.chunk) << r.bytes;
    }
}

TEST(RmtReply, DataComesFromTheBufferThenTheConnection) {
    std::string data = buffer_test::pattern(1000);
    // The first read of 50 bytes brings the 6 bytes of "A1000\n" and 44 bytes of data. Those 44
    // must come out of the reader's buffer and the other 956 from later reads; one byte too many
    // or too few would spoil the "A0" reply behind them.
    MemoryServer m{"A1000\n" + data + "A0\n", 0, 50};
    trov::ReplyReader reader = memory_reader(m);
    ASSERT_EQ(trov::read_reply(reader).value, 1000);
    std::vector<char> got(1000);
    ASSERT_TRUE(trov::read_reply_data(reader, got.data(), got.size()));
    EXPECT_EQ(std::string(got.begin(), got.end()), data);
    EXPECT_EQ(trov::read_reply(reader).kind, ReplyKind::success);
    // The reply promises 10 bytes but 5 follow, so the data read must fail instead of returning a
    // short count as success.
    MemoryServer cut{"A10\n12345", 0, 4};
    reader = memory_reader(cut);
    ASSERT_EQ(trov::read_reply(reader).value, 10);
    EXPECT_FALSE(trov::read_reply_data(reader, got.data(), 10));
}

// A server on a socket pair: the real one or the stand-in.
class RmtServerTest : public buffer_test::BufferTest {
protected:
    // Runs argv as a child whose standard input and output are one end of a socket pair, and gives
    // the other end to the client. A failed ASSERT returns from this function but not from the
    // test that called it.
    void start(std::vector<std::string> argv) {
        int ends[2];
        // Close-on-exec keeps the original descriptors out of the server; the copies dup2 makes on
        // 0 and 1 do not inherit the flag. A server holding the client's end would not see the
        // connection close.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::dup2(ends[1], 0);
            ::dup2(ends[1], 1);
            // The pointers refer to the strings in argv, which stay alive until the exec, and the
            // list needs its closing null.
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(ends[1]);
        // The parent has just closed its copy of the server's end, so a server that exits shows up
        // as end of file here instead of a read that hangs.
        fd_ = ends[0];
        trov::rmt_adopt(fd_);
    }
    // Built from the path the compiler was given for this source, so the script is looked up in
    // the source tree.
    std::string fake_server() {
        std::string here = __FILE__;
        return here.substr(0, here.rfind('/')) + "/../fake_rmt.py";
    }
    void start_fake(const char* mode) {
        log_ = dir_ + "/requests.log";
        start({"python3", fake_server(), mode, log_});
    }
    void TearDown() override {
        // The connection is given up before the wait, because waitpid blocks until the server
        // ends.
        if (fd_ >= 0) trov::rmt_forget(fd_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        BufferTest::TearDown();
    }
    std::string requests() { return buffer_test::read_file(log_); }

    // Reads two records, backs up over the second as an append does (a
    // tape request that fails, then a seek), and reads it again; then
    // writes over it.
    void back_up_and_rewrite() {
        std::string path = dir_ + "/a.tar";
        std::string data = buffer_test::pattern(3 * 10240);
        buffer_test::write_file(path, data);
        ASSERT_EQ(trov::rmt_open(fd_, path.c_str(), O_RDWR | O_CREAT), 0);
        std::vector<char> rec(10240);
        ASSERT_EQ(trov::rmt_read(fd_, rec.data(), rec.size()), 10240);
        ASSERT_EQ(trov::rmt_read(fd_, rec.data(), rec.size()), 10240);
        // The tape request must fail on a plain file, and the seek after it must still work on the
        // same connection.
        EXPECT_LT(trov::rmt_tape_op(fd_, MTNOP, 1), 0);
        // Two records were read, so the position is 20480 and going back 10240 lands at 10240, the
        // start of the second record.
        EXPECT_EQ(trov::rmt_seek(fd_, -10240, SEEK_CUR), 10240);
        ASSERT_EQ(trov::rmt_read(fd_, rec.data(), rec.size()), 10240);
        EXPECT_EQ(std::string(rec.begin(), rec.end()), data.substr(10240, 10240));
        EXPECT_EQ(trov::rmt_seek(fd_, -10240, SEEK_CUR), 10240);
        std::string fresh(10240, 'n');
        EXPECT_EQ(trov::rmt_write(fd_, fresh.data(), fresh.size()), 10240);
        // The end is still at 30720, which shows that overwriting the middle record did not cut
        // off the third.
        EXPECT_EQ(trov::rmt_seek(fd_, 0, SEEK_END), 3 * 10240);
        EXPECT_EQ(trov::rmt_close(fd_), 0);
        EXPECT_EQ(buffer_test::read_file(path), data.substr(0, 10240) + fresh + data.substr(20480));
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::string log_;
};

TEST_F(RmtServerTest, BackUpWithTheRealServer) {
    if (::access("/usr/sbin/rmt", X_OK) != 0) GTEST_SKIP() << "no rmt server (Debian's tar package)";
    start({"/usr/sbin/rmt"});
    back_up_and_rewrite();
}

TEST_F(RmtServerTest, BackUpWithAServerThatReadsTheOffsetFirst) {
    start_fake("good");
    back_up_and_rewrite();
    // The offset line comes before the whence line, and 1 is SEEK_CUR.
    EXPECT_NE(requests().find("L-10240\n1\n"), std::string::npos) << requests();
}

TEST_F(RmtServerTest, AnErrorReplyLeavesTheConnectionUsableAFatalOneDoesNot) {
    std::string path = dir_ + "/a.tar";
    std::string data = buffer_test::pattern(10240);
    buffer_test::write_file(path, data);
    std::vector<char> rec(10240);
    start_fake("error5");
    ASSERT_EQ(trov::rmt_open(fd_, path.c_str(), O_RDONLY), 0);
    // Cleared so that the 5 seen below has to come from the server's reply.
    errno = 0;
    EXPECT_EQ(trov::rmt_read(fd_, rec.data(), rec.size()), -1);
    EXPECT_EQ(errno, 5);
    ASSERT_EQ(trov::rmt_read(fd_, rec.data(), rec.size()), 10240);
    EXPECT_EQ(std::string(rec.begin(), rec.end()), data);
    // The first server is finished here because start_fake overwrites fd_ and pid_, and TearDown
    // cleans up just the latest pair.
    trov::rmt_forget(fd_);
    ::waitpid(pid_, nullptr, 0);

    start_fake("fatal");
    ASSERT_EQ(trov::rmt_open(fd_, path.c_str(), O_RDONLY), 0);
    EXPECT_EQ(trov::rmt_read(fd_, rec.data(), rec.size()), -1);
    EXPECT_EQ(errno, 5);
    // Snapshot of the request log. After the fatal reply the next read must fail locally with
    // EPIPE, leaving the log as it was.
    std::string before = requests();
    EXPECT_EQ(trov::rmt_read(fd_, rec.data(), rec.size()), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(requests(), before) << "a request went out on a lost connection";
}

TEST_F(RmtServerTest, TapeNumbersFollowTheServer) {
    std::string path = dir_ + "/a.tar";
    buffer_test::write_file(path, "");
    start_fake("translating");
    ASSERT_EQ(trov::rmt_open(fd_, path.c_str(), O_RDONLY), 0);
    EXPECT_EQ(trov::rmt_tape_op(fd_, MTNOP, 1), 0);
    EXPECT_EQ(trov::rmt_tape_op(fd_, MTREW, 1), 0);
    EXPECT_EQ(trov::rmt_tape_op(fd_, MTRESET, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(trov::rmt_close(fd_), 0);
    // The probe goes out ahead of each tape operation. MTNOP and MTREW then travel as protocol
    // numbers 7 and 5, while the refused MTRESET leaves a probe with no operation behind it.
    std::string probe = "I-1\n0\n";
    EXPECT_EQ(requests(), "O" + path + "\n0 O_RDONLY\n" + probe + probe + "I7\n1\n" + probe + "I5\n1\n" + probe + "C\n");
}

}  // namespace
