// Volume changes: tape size and end of medium while writing, the script or
// the question, volume headers with continued members, and reading on.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "base/messages.h"
#include "buffer_fixture.h"

using namespace buffer_test;

namespace {

// Removes the program name and its colon wherever they occur, so the expected messages hold
// whatever the test binary is called.
std::string plain(std::string text) {
    std::string prefix = std::string(trov::program_name()) + ": ";
    for (size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, prefix.size());
    return text;
}

void put(const std::string& data) { trov::write_bytes(data.data(), static_cast<int64_t>(data.size())); }

// One recorded call of the volume header hook. The volume field is not an argument of the hook: it
// is read from the statistics during the call, so it shows that the number has already moved on
// when the header is written.
struct VolumeHeaderCall {
    int64_t previous_blocks;
    bool continues;
    int64_t member_size, offset;
    int volume;
};
std::vector<VolumeHeaderCall> g_headers;

// Installed as the write_volume_header hook. Besides noting its arguments it writes one block of
// 'V', which the tests look for at the start of the second volume.
void write_test_volume_header(int64_t previous, bool continues, int64_t size, int64_t offset) {
    g_headers.push_back({previous, continues, size, offset, trov::archive_stats().volume_number});
    trov::write_block(std::string(512, 'V').c_str());
}

}  // namespace

class VolumeTest : public BufferTest {
protected:
    void SetUp() override {
        BufferTest::SetUp();
        g_headers.clear();
        script_ = path("next-volume");
        // The script logs its first two arguments and exits with $FAIL, or with 0 when that is
        // unset, so a test can make it fail through the environment alone.
        write_file(script_, "#!/bin/sh\necho \"$1 $2\" >> " + path("log") + "\nexit ${FAIL:-0}\n");
        ::chmod(script_.c_str(), 0755);
    }
    void TearDown() override {
        if (answers_) std::fclose(answers_);
        BufferTest::TearDown();
    }
    // The rewind lets the answers be read from the start of the file just written. TearDown closes
    // only the latest stream, so a test that calls this twice has to close the first one itself.
    void answer_with(const std::string& text) {
        answers_ = std::tmpfile();
        std::fputs(text.c_str(), answers_);
        std::rewind(answers_);
        trov::mutable_settings().derived.answer_stream = answers_;
    }
    std::string script_;
    FILE* answers_ = nullptr;
};

TEST_F(VolumeTest, TapeSizeEndsTheVolumeExactlyAndTheScriptMountsTheNext) {
    trov::Settings& set = use_archives({"vol1", "vol2"}, true);
    set.archive.multivol = 1;
    // The size counts blocks of 512 bytes: 40 of them are 20480 bytes, which is two of the
    // 10240-byte records set up by start(20).
    set.archive.volume_size = 40;
    set.archive.new_volume_script = script_.c_str();
    start(20);
    std::string data = pattern(3 * 10240);
    testing::internal::CaptureStderr();
    put(data);
    trov::end_archive();
    trov::close_archive();
    trov::print_statistics();
    // The "blocks" in these lines are whole records. Each volume has its own line and the last one
    // adds them up: 2 + 2 records of 10240 bytes make 40960.
    EXPECT_EQ(plain(testing::internal::GetCapturedStderr()),
              "2 blocks + 0 bytes (total of 20480 bytes = 20.00k).\n"
              "2 blocks + 0 bytes (total of 20480 bytes = 20.00k).\n"
              "Total 4 blocks + 0 bytes (total of 40960 bytes = 40.00k).\n");
    EXPECT_EQ(read_file(path("log")), "2 " + path("vol2") + "\n");
    std::string vol1 = read_file(path("vol1")), vol2 = read_file(path("vol2"));
    EXPECT_EQ(vol1.size(), 40u * 512);
    // The data fills three records exactly, so the end blocks need a fourth, which is all zeros.
    // Joining the volumes shows that no byte is lost or doubled at the change.
    EXPECT_EQ(vol1 + vol2, data + std::string(10240, '\0'));
    EXPECT_EQ(trov::archive_stats().volume_number, 2);
    EXPECT_EQ(trov::archive_stats().previous_records, 2);
    // The index counts archive names from zero, while volume_number counts volumes from one.
    EXPECT_EQ(trov::current_archive_index(), 1);
}

TEST_F(VolumeTest, FailingScriptStopsBeforeWritingOn) {
    ::setenv("FAIL", "3", 1);
    trov::Settings& set = use_archives({"vol1", "vol2"}, true);
    set.archive.multivol = 1;
    // One record fills the volume: the first put still fits, and the second one forces the change.
    set.archive.volume_size = 20;
    set.archive.new_volume_script = script_.c_str();
    start(20);
    put(pattern(10240));
    // EXPECT_EXIT runs the statement in a child process, so the buffer here stays as it was. The
    // script's own status 3 is not passed on; the run ends with 1.
    EXPECT_EXIT(put(pattern(10240)); trov::flush(), testing::ExitedWithCode(1),
                "New volume script '.*next-volume' failed.\n");
    ::unsetenv("FAIL");
}

TEST_F(VolumeTest, WithoutScriptTheOperatorIsAsked) {
    trov::Settings& set = use_archives({"vol1", "vol2"}, true);
    set.archive.multivol = 1;
    set.archive.volume_size = 20;
    start(20);
    answer_with("\n");
    put(pattern(10240));
    testing::internal::CaptureStderr();
    // Volume 1 is full, so this block needs volume 2, and the single empty line in the answer
    // stream confirms the mount.
    put(pattern(512));
    trov::flush();
    std::string err = plain(testing::internal::GetCapturedStderr());
    EXPECT_NE(err.find("Mount volume #2 on '" + path("vol2") + "' and hit <RETURN>"), std::string::npos)
        << err;
    // flush writes a short record as it stands, so the file holds the 512 bytes without padding.
    EXPECT_EQ(read_file(path("vol2")), pattern(512));

    // No answer at all: the run ends with status 1.
    std::fclose(answers_);
    answers_ = nullptr;
    answer_with("");
    // Together with the 512 bytes already there this makes 10240 and fills volume 2. The next put
    // needs a third volume, and with only two names given the choice goes back to vol1.
    put(pattern(10240 - 512));
    EXPECT_EXIT(put(pattern(10240)); trov::flush(), testing::ExitedWithCode(1), "Mount volume #3 on '.*vol1'");
}

TEST_F(VolumeTest, EndOfMediumWithMultivolContinuesOnTheNextVolume) {
    // Every write to /dev/full fails with ENOSPC, so the volume ends at its first record although
    // no volume_size is set.
    trov::Settings& set = use_archives({"/dev/full", "vol2"}, true);
    set.archive.multivol = 1;
    set.archive.new_volume_script = script_.c_str();
    start(20);
    std::string data = pattern(10240 + 512);
    testing::internal::CaptureStderr();
    put(data);
    trov::end_archive();
    testing::internal::GetCapturedStderr();
    // The refused record is written again on vol2, so nothing is missing. The 21 blocks of data
    // and two end blocks are padded to two records, 20480 bytes.
    EXPECT_EQ(read_file(path("vol2")), data + std::string(2 * 10240 - data.size(), '\0'));
    EXPECT_EQ(trov::archive_stats().previous_records, 0);
    EXPECT_EQ(trov::archive_stats().records, 2);
}

TEST_F(VolumeTest, ContinuedMemberGetsAVolumeHeaderAndItsOffset) {
    trov::Settings& set = use_archives({"vol1", "vol2"}, true);
    set.archive.multivol = 1;
    // Eight blocks are 4096 bytes, or two records of 2048. The first volume therefore takes the
    // 512-byte member header and 3584 bytes of data.
    set.archive.volume_size = 8;
    set.archive.new_volume_script = script_.c_str();
    trov::buffer_hooks().write_volume_header = write_test_volume_header;
    start(4);
    trov::ArchiveStats& st = trov::archive_stats();
    std::string header(512, 'H'), data = pattern(5000);
    put(header);
    st.member_size = 5000;
    st.member_done = 0;
    // Put the member's data the way creation does: piece by piece, counting.
    for (size_t at = 0; at < data.size();) {
        std::span<char> room = trov::get_block_for_writing(1);
        size_t n = std::min(room.size(), data.size() - at);
        std::memcpy(room.data(), data.data() + at, n);
        trov::advance_writing(static_cast<int64_t>(n));
        at += n;
        // The count is raised only after a piece is in the buffer. It stands at 1536 after the
        // first piece and 3584 after the second, and that is the offset the hook must get when the
        // next request for room changes the volume.
        st.member_done = static_cast<int64_t>(at);
    }
    trov::fill_record(512);
    testing::internal::CaptureStderr();
    trov::end_archive();
    testing::internal::GetCapturedStderr();
    trov::close_archive();

    ASSERT_EQ(g_headers.size(), 1u);
    EXPECT_EQ(g_headers[0].previous_blocks, 8);
    EXPECT_TRUE(g_headers[0].continues);
    EXPECT_EQ(g_headers[0].member_size, 5000);
    EXPECT_EQ(g_headers[0].offset, 2 * 2048 - 512);  // data bytes on the first volume
    EXPECT_EQ(g_headers[0].volume, 2);
    EXPECT_EQ(st.member_size, 5000);  // restored after the volume header
    std::string stream = header + data;
    // The outer remainder keeps an aligned length from growing by a whole block. Here 5512 % 512
    // is 392, so 120 zeros are added.
    stream.resize(stream.size() + (512 - stream.size() % 512) % 512, '\0');
    stream += std::string(1024, '\0');
    std::string vol1 = read_file(path("vol1")), vol2 = read_file(path("vol2"));
    ASSERT_EQ(vol1.size(), 4096u);
    EXPECT_EQ(vol1, stream.substr(0, 4096));
    EXPECT_EQ(vol2.substr(0, 512), std::string(512, 'V'));
    std::string rest = stream.substr(4096);
    // The stream goes on right behind the 'V' block with no gap. Its 2560 remaining bytes and the
    // header make 3072, which the last record pads to 4096.
    EXPECT_EQ(vol2.substr(512, rest.size()), rest);
    EXPECT_EQ(vol2.size() % 2048, 0u);
}

TEST_F(VolumeTest, TapeSizeWithoutMultivolEndsEachVolumeAsAnArchive) {
    trov::Settings& set = use_archives({"vol1", "vol2"}, true);
    set.archive.volume_size = 4;
    set.archive.new_volume_script = script_.c_str();
    trov::buffer_hooks().write_volume_header = write_test_volume_header;
    start(2);
    std::string first = pattern(1024, 1), second = pattern(512, 2);
    put(first);
    testing::internal::CaptureStderr();
    // Without multivol the change is asked for between members. The first volume gets its own end
    // blocks before vol2 is opened: 1024 bytes of data and 1024 zeros are the 4 blocks reported to
    // the hook.
    trov::next_output_volume();
    put(second);
    trov::end_archive();
    testing::internal::GetCapturedStderr();
    trov::close_archive();
    EXPECT_EQ(read_file(path("vol1")), first + std::string(1024, '\0'));
    EXPECT_EQ(read_file(path("vol2")), std::string(512, 'V') + second + std::string(1024, '\0'));
    ASSERT_EQ(g_headers.size(), 1u);
    EXPECT_EQ(g_headers[0].previous_blocks, 4);
    EXPECT_FALSE(g_headers[0].continues);
}

namespace {
int g_checks = 0;
int g_reject = 0;
// Installed as the check_volume hook. It refuses the first g_reject calls without setting skip;
// after that it accepts, and asks for one block to be skipped when volume 2 starts with a 'V'
// block.
bool check_test_volume(const char* block, int64_t available, int volume, int64_t* skip) {
    g_checks++;
    if (g_reject-- > 0) return false;
    *skip = (available >= 512 && block[0] == 'V' && volume == 2) ? 1 : 0;
    return true;
}
uint64_t announce_five() { return 5; }
}  // namespace

TEST_F(VolumeTest, ReadingContinuesOnTheNextVolumeAfterItsHeader) {
    std::string one = pattern(2048, 1), two = pattern(1536, 2);
    write_file(path("vol1"), one);
    write_file(path("vol2"), std::string(512, 'V') + two);
    trov::Settings& set = use_archives({"vol1", "vol2"}, false);
    set.archive.multivol = 1;
    trov::buffer_hooks().check_volume = check_test_volume;
    trov::buffer_hooks().announced_volume_size = announce_five;
    g_checks = 0;
    g_reject = 1;  // the first mount is the wrong tape
    // Two answers are needed: one for the first mount, which the check refuses, and one for the
    // second.
    answer_with("\n\n");
    start(2);
    std::string got(one.size() + two.size(), '\0');
    testing::internal::CaptureStderr();
    // A single call reads across the change. The 'V' block must not show up in the result, so 2048
    // + 1536 bytes come back.
    EXPECT_EQ(trov::read_bytes(got.data(), static_cast<int64_t>(got.size())), static_cast<int64_t>(got.size()));
    std::string err = plain(testing::internal::GetCapturedStderr());
    EXPECT_EQ(got, one + two);
    EXPECT_EQ(g_checks, 2);
    std::string ask = "Mount volume #2 on '" + path("vol2") + "' and hit <RETURN>";
    // The hook announces 5 blocks but vol1 holds 2048 bytes, which is 4, hence the warning. The
    // question ends without a newline, so its two copies stand side by side.
    EXPECT_EQ(err,
              "2 blocks + 0 bytes (total of 2048 bytes = 2.00k).\n"
              "WARNING: Archive size error.\n"
              "Expected size 5 blocks, actual size 4 blocks.\n" +
                  ask + ask);
}

TEST_F(VolumeTest, WrongVolumeWithScriptAborts) {
    write_file(path("vol1"), pattern(1024));
    write_file(path("vol2"), pattern(1024));
    trov::Settings& set = use_archives({"vol1", "vol2"}, false);
    set.archive.multivol = 1;
    set.archive.new_volume_script = script_.c_str();
    trov::buffer_hooks().check_volume = check_test_volume;
    // With a script there is no question to repeat, so a single refusal already ends the run,
    // unlike in the test above.
    g_reject = 1;
    start(2);
    char block[512];
    EXPECT_EQ(trov::read_bytes(block, 512), 512);
    EXPECT_EQ(trov::read_bytes(block, 512), 512);
    // The two reads before used up the only record of vol1, so this one has to change the volume.
    EXPECT_EXIT(trov::read_bytes(block, 512), testing::ExitedWithCode(255),
                "Mounted volume on '.*vol2' did not match archive.*Aborting.\n");
}

TEST_F(VolumeTest, InterruptDuringAVolumeChangeExitsWithTwo) {
    write_file(path("vol1"), pattern(1024));
    write_file(path("vol2"), pattern(1024));
    trov::Settings& set = use_archives({"vol1", "vol2"}, false);
    set.archive.multivol = 1;
    set.archive.new_volume_script = script_.c_str();
    start(2);
    char block[1024];
    EXPECT_EQ(trov::read_bytes(block, 1024), 1024);
    // Set only after vol1 has been read to its end, so that the interrupt is pending when the next
    // read changes the volume. The empty pattern accepts whatever is printed.
    trov::interrupt_count = 1;
    EXPECT_EXIT(trov::read_bytes(block, 512), testing::ExitedWithCode(2), "");
}
