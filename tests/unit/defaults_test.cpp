#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "base/messages.h"
#include "base/settings.h"
#include "driver/options/defaults.h"

using namespace trov;

namespace {

// Escapes text for gtest's POSIX extended regular expressions.
std::string quote_regex(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
        out += c;
    }
    return out;
}

class DefaultsFile : public testing::Test {
protected:
    void SetUp() override {
        saved_ = settings();
        std::string tmpl = testing::TempDir() + "trov_defaults_XXXXXX";
        dir_ = tmpl;
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        path_ = dir_ + "/defaults";
    }
    void TearDown() override {
        close_defaults();
        mutable_settings() = saved_;
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    // Writes the file and makes it stand in for the shipped one.
    void write(const std::string& contents) {
        std::ofstream(path_, std::ios::binary) << contents;
        mutable_settings().derived.defaults_file = path_.c_str();
    }
    std::string msg(const std::string& text) { return std::string(program_name()) + ": " + text; }

    Settings saved_;
    std::string dir_, path_;
};

TEST_F(DefaultsFile, FileNamesAndTestOverride) {
    mutable_settings().derived.defaults_file = nullptr;
    EXPECT_STREQ(defaults_file_name(nullptr), "/etc/default/trov");
    EXPECT_STREQ(defaults_file_name("/x/y"), "/x/y");
    EXPECT_STREQ(tar_defaults_file_name(), "/etc/default/tar");
    EXPECT_STREQ(drive_defaults_file_name(), "/etc/default/trov");
    mutable_settings().personality = Personality::suntar;
    EXPECT_STREQ(drive_defaults_file_name(), "/etc/default/tar");
    mutable_settings().personality = Personality::gnutar;
    EXPECT_STREQ(drive_defaults_file_name(), "/etc/default/trov");

    write("");
    EXPECT_EQ(defaults_file_name(nullptr), path_);
    EXPECT_EQ(tar_defaults_file_name(), path_);
    EXPECT_STREQ(defaults_file_name("/x/y"), "/x/y");
}

TEST_F(DefaultsFile, ReadDefaultFirstMatchRewindAndLineLimits) {
    std::string fits(510 - 3, 'f');     // "L1=" + value + "\n" = 511 bytes
    std::string toolong(511 - 3, 'g');  // 512 bytes with the newline
    write("# comment\nA=1\nB= two  words \nA=again\nL1=" + fits + "\nL2=" + toolong + "\nC=after\nLAST=x");
    ASSERT_EQ(open_defaults(path_.c_str()), 0);
    EXPECT_STREQ(read_default("A="), "1");
    EXPECT_STREQ(read_default("B="), " two  words ");  // value kept unchanged
    EXPECT_STREQ(read_default("A="), "1");             // rewinds each time
    EXPECT_STREQ(read_default("# c"), "omment");       // compared over the key only
    EXPECT_EQ(read_default("L1="), fits);
    EXPECT_EQ(read_default("L2="), nullptr);
    EXPECT_EQ(read_default("C="), nullptr);  // the overlong line ends the search
    EXPECT_EQ(read_default("LAST="), nullptr);
    EXPECT_EQ(read_default("D="), nullptr);
    close_defaults();
    EXPECT_EQ(read_default("A="), nullptr);

    EXPECT_EQ(open_defaults((dir_ + "/missing").c_str()), -1);
    EXPECT_EQ(read_default("A="), nullptr);
    EXPECT_EQ(open_defaults(nullptr), 0);
}

TEST_F(DefaultsFile, ArchiveEntries) {
    struct Case {
        const char* contents;
        const char* key;
        int result;
        const char* name;  // expected first archive name, nullptr: none
        int nblocks;
        int64_t bs;
        uint64_t tsize;
        int not_tape;
        const char* message;  // %s: the file name
    };
    const Case cases[] = {
        {"archive0=/dev/rmt0 20 1000\n", "archive0=", 1, "/dev/rmt0", 20, 10240, 2000, -1, nullptr},
        {"x=1\narchive3=\t/dev/nst0 \t 64k   2g  N\n", "archive3=", 1, "/dev/nst0", 128, 65536, 4194304, 1, nullptr},
        {"archive7=/dev/a 1 0 nope\n", "archive7=", 1, "/dev/a", 1, 512, 0, 1, nullptr},
        {"archive7=/dev/a 1 0 yes\n", "archive7=", 1, "/dev/a", 1, 512, 0, 0, nullptr},
        {"archive2=f 2 1000.\n", "archive2=", 1, "f", 2, 1024, 1, -1, nullptr},
        {"archive0=/dev/a 10 5\narchive0=/dev/b 20 5\n", "archive0=", 1, "/dev/a", 10, 5120, 10, -1, nullptr},
        // Not a multiple of 512: the record is whole blocks.
        {"archive0=f 1000. 0\n", "archive0=", 1, "f", 1, 512, 0, -1, nullptr},
        {"archive1=/dev/rmt1 126\n", "archive1=", 0, nullptr, 20, 0, 0, -1,
         "Size component missing in 'archive1=' entry in %s.\n"},
        {"archive0=/dev/rmt0 20 1000\n", "archive3=", 0, nullptr, 20, 0, 0, -1,
         "Missing or invalid 'archive3=' entry in %s.\n"},
        {"archive0=/dev/rmt0 20 1000", "archive0=", 0, nullptr, 20, 0, 0, -1,
         "Missing or invalid 'archive0=' entry in %s.\n"},
        {"archive2=\n", "archive2=", 0, nullptr, 20, 0, 0, -1, "'archive2=' entry in %s is empty!\n"},
        {"archive2= \t \n", "archive2=", 0, nullptr, 20, 0, 0, -1, "'archive2=' entry in %s is empty!\n"},
        {"archive4=/dev/x\n", "archive4=", 0, nullptr, 20, 0, 0, -1,
         "Block component missing in 'archive4=' entry in %s.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        mutable_settings() = saved_;
        mutable_settings().archive.not_tape = -1;  // shows whether the entry touched it
        write(c.contents);
        testing::internal::CaptureStderr();
        int result = get_archive_entry(c.key, nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result);
        const Settings& s = settings();
        if (c.name) {
            ASSERT_EQ(s.archive.archive_names.size(), 1u);
            EXPECT_EQ(s.archive.archive_names[0], c.name);
        } else {
            EXPECT_TRUE(s.archive.archive_names.empty());
        }
        EXPECT_EQ(s.archive.blocking_factor, c.nblocks);
        EXPECT_EQ(s.archive.block_size, c.bs);
        EXPECT_EQ(s.archive.volume_size, c.tsize);
        EXPECT_EQ(s.archive.not_tape, c.not_tape);
        EXPECT_EQ(err, c.message ? msg(format(c.message, path_.c_str())) : "");
    }
}

TEST_F(DefaultsFile, ArchiveEntryFileChoice) {
    write("archive0=/dev/shipped 20 0\n");
    std::string other = dir_ + "/other";
    std::ofstream(other) << "archive0=/dev/other 20 0\n";
    EXPECT_EQ(get_archive_entry("archive0=", other.c_str()), 1);
    EXPECT_EQ(settings().archive.archive_names.at(0), "/dev/other");
    unlink(other.c_str());

    // A missing file is silent.
    mutable_settings() = saved_;
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_archive_entry("archive0=", other.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(settings().archive.archive_names.empty());
}

TEST_F(DefaultsFile, BrokenSizeFieldsAreFatal) {
    struct Case {
        const char* contents;
        const char* message;  // %s: the file name
    };
    const Case cases[] = {
        {"archive0=/dev/x 20q 100\n", "Bad blocksize entry for 'archive0=' in %s.\n"},
        {"archive0=/dev/x 0 100\n", "Invalid blocksize '0'.\n"},
        {"archive0=/dev/x -20 100\n", "Invalid blocksize '-20'.\n"},
        {"archive0=/dev/x 4g 100\n", "Invalid blocksize '4g'.\n"},
        {"archive0=/dev/x 4194304 100\n", "Invalid blocksize '4194304'.\n"},
        {"archive0=/dev/x 100. 100\n", "Invalid blocksize '100.'.\n"},
        {"archive0=/dev/x 20 10z\n", "Bad size entry for 'archive0=' in %s.\n"},
        // The block size is checked before a missing size field is noticed.
        {"archive0=/dev/x zz\n", "Bad blocksize entry for 'archive0=' in %s.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        write(c.contents);
        EXPECT_EXIT(get_archive_entry("archive0=", nullptr), testing::ExitedWithCode(255),
                    "^" + quote_regex(msg(format(c.message, path_.c_str()))) + "$");
    }
    write("archive0=/dev/x 4194303 100\n");  // the largest block size that fits
    EXPECT_EQ(get_archive_entry("archive0=", nullptr), 1);
    EXPECT_EQ(settings().archive.blocking_factor, 4194303);
}

TEST_F(DefaultsFile, FifoDefaults) {
    constexpr int64_t M = 1 << 20;
    struct Case {
        const char* contents;  // nullptr: no file
        int64_t given, expected;
    };
    const Case cases[] = {
        {"TROV_FIFOSIZE=4m\n", 0, 4 * M},
        {"TROV_FIFOSIZE=4m\nTROV_FIFOSIZE_MAX=2m\n", 0, 2 * M},
        {"TROV_FIFOSIZE_MAX=2m\nTROV_FIFOSIZE=4m\n", 8 * M, 2 * M},
        {"TROV_FIFOSIZE=4m\n", 8 * M, 8 * M},
        {"TROV_FIFOSIZE_MAX=2m\n", 1 * M, 1 * M},
        {"TROV_FIFOSIZE_MAX=2m\n", 0, 0},
        {"TROV_FIFOSIZE=100000\n", 0, 100000},  // plain bytes
        {"TROV_FIFOSIZE=4m", 0, 0},             // no newline: no value
        {"TROV_FIFOSIZE=3m\nTROV_FIFOSIZE_MAX=x", 0, 3 * M},
        {"TROV_FIFOSIZE_MAX=zz\n", 0, 0},  // the maximum is read only for a size
        {"", 3 * M, 3 * M},
        {nullptr, 0, 0},
        {nullptr, 5 * M, 5 * M},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents ? c.contents : "(no file)");
        if (c.contents)
            write(c.contents);
        else
            mutable_settings().derived.defaults_file = "/nonexistent/trov-defaults";
        int64_t fs = c.given;
        apply_fifo_defaults(&fs, nullptr);
        EXPECT_EQ(fs, c.expected);
    }

    // An explicit file name wins over the shipped file.
    write("TROV_FIFOSIZE=4m\n");
    std::string other = dir_ + "/tar";
    std::ofstream(other) << "TROV_FIFOSIZE=6m\n";
    int64_t fs = 0;
    apply_fifo_defaults(&fs, other.c_str());
    EXPECT_EQ(fs, 6 * M);
    unlink(other.c_str());
}

TEST_F(DefaultsFile, BadFifoValuesAreFatal) {
    write("TROV_FIFOSIZE=lots\n");
    int64_t fs = 0;
    EXPECT_EXIT(apply_fifo_defaults(&fs, nullptr), testing::ExitedWithCode(255),
                "^" + quote_regex(msg("Bad fifo size default.\n")) + "$");
    write("TROV_FIFOSIZE=1m\nTROV_FIFOSIZE_MAX=1q\n");
    EXPECT_EXIT(apply_fifo_defaults(&fs, nullptr), testing::ExitedWithCode(255),
                "^" + quote_regex(msg("Bad max fifo size default.\n")) + "$");
    fs = 1 << 20;
    write("TROV_FIFOSIZE_MAX=\n");
    EXPECT_EXIT(apply_fifo_defaults(&fs, nullptr), testing::ExitedWithCode(255),
                "^" + quote_regex(msg("Bad max fifo size default.\n")) + "$");
}

}  // namespace
