// The own command line turned into settings, through the real parser and
// consistency check.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/getargs.h"
#include "base/settings.h"
#include "driver/options/own_options.h"
#include "own_options_parse.h"

using namespace trov;

namespace {

// The result refers to the one global settings record, which the next parse resets. Check what you
// need from one call before making another.
const Settings& parse(std::vector<std::string> args) { return parse_own_command_line(std::move(args)); }

}  // namespace

// The name the program is called by sets the type when no option does: ustar gives 6 and trov
// gives 7. H=pax and -O choose their own, while level= with -M, or a copy, leads to 9.
TEST(OwnOptions, CommandNameChoosesDefaultHeaderType) {
    EXPECT_EQ(parse({"/usr/bin/ustar", "-c", "a"}).archive.header_type, 6);
    EXPECT_EQ(parse({"trov", "-c", "a"}).archive.header_type, 7);
    EXPECT_EQ(parse({"trov", "-c", "H=pax", "a"}).archive.header_type, 10);
    EXPECT_EQ(parse({"trov", "-c", "-O", "a"}).archive.header_type, 3);
    EXPECT_EQ(parse({"trov", "-c", "level=0", "-M", "a"}).archive.header_type, 9);
    EXPECT_EQ(parse({"trov", "-c", "-t", "a", "b"}).archive.header_type, 9);
}

TEST(OwnOptions, ModeTable) {
    // With -t and two paths, -c turns from create into a listing copy, so the create flag must be
    // off again.
    const Settings& copy_list = parse({"trov", "-c", "-t", "a", "b"});
    EXPECT_TRUE(copy_list.operation.copy && !copy_list.operation.create && copy_list.operation.list &&
                !copy_list.operation.extract);
    const Settings& copy = parse({"trov", "-copy", "a", "b"});
    EXPECT_TRUE(copy.operation.copy && copy.operation.extract && copy.dumps.dump_mode &&
                copy.archive.partial_last_record);
    const Settings& update = parse({"trov", "-u", "a"});
    EXPECT_TRUE(update.operation.create && !update.fifo.use_fifo && update.dumps.dump_is_partial);
    // -n alone implies extract without writing on request, with verbose raised to 1; adding -tpath
    // keeps it at 0.
    const Settings& trace = parse({"trov", "-n"});
    EXPECT_TRUE(trace.operation.extract && trace.selection.interactive && trace.diagnostics.verbose == 1);
    EXPECT_EQ(parse({"trov", "-n", "-tpath"}).diagnostics.verbose, 0);
    const Settings& artype = parse({"trov", "-print-artype"});
    EXPECT_TRUE(artype.operation.list && !artype.fifo.use_fifo);
}

TEST(OwnOptions, VerboseCountsAndCombinedLetters) {
    EXPECT_EQ(parse({"trov", "-t", "-vvv"}).diagnostics.verbose, 3);
    EXPECT_EQ(parse({"trov", "-t", "-v", "-v"}).diagnostics.verbose, 2);
    // Single-letter flags may share one word, and a repeated letter counts up, as -FFF does below.
    const Settings& s = parse({"trov", "-cvB", "a"});
    EXPECT_TRUE(s.operation.create && s.diagnostics.verbose == 1 && s.archive.read_full_records);
    EXPECT_EQ(parse({"trov", "-t", "-FFF"}).selection.exclude_level, 3);
}

TEST(OwnOptions, RecordSizeSpellings) {
    // Each spelling must give 20 blocks of 512 bytes. A bare number counts bytes for bs= but
    // blocks for b=, unless a trailing period makes it bytes, as in "b=10240.". "2x5k" is a
    // product: 2 * 5 * 1024.
    for (auto arg : {std::vector<std::string>{"bs=10k"}, {"-bs=10k"}, {"--bs=10k"}, {"-bs", "10k"},
                     {"bs=10240"}, {"b=20"}, {"blocks=20"}, {"bs=2x5k"}, {"b=10240."}}) {
        std::vector<std::string> argv{"trov", "-t"};
        // Inserted as a list because "-bs 10k" takes two arguments.
        argv.insert(argv.end(), arg.begin(), arg.end());
        const Settings& s = parse(argv);
        EXPECT_EQ(s.archive.blocking_factor, 20) << arg[0];
        EXPECT_EQ(s.archive.block_size, 10240) << arg[0];
    }
}

// The volume size is kept in 512-byte blocks, so 10k becomes 20. In the -qic150 case the result is
// 150 * 2048 = 307200.
TEST(OwnOptions, TapeSizes) {
    EXPECT_EQ(parse({"trov", "-t", "tsize=1000"}).archive.volume_size, 1000u);  // blocks of 512 by default
    EXPECT_EQ(parse({"trov", "-t", "tsize=5"}).archive.volume_size, 0u);        // below one record: no limit
    EXPECT_EQ(parse({"trov", "-t", "tsize=10k"}).archive.volume_size, 20u);
    EXPECT_EQ(parse({"trov", "-t", "-qic24", "-qic150"}).archive.volume_size, 307200u);
    EXPECT_EQ(parse({"trov", "-t", "-qic525", "tsize=40"}).archive.volume_size, 40u);
}

TEST(OwnOptions, DriveEntryFromDefaultsFile) {
    // A writable array, since mkstemp replaces the X characters in place.
    char path[] = "/tmp/trov-defaults-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string text = "archive0=/dev/rmt0 20 0\narchive3=/dev/nst3 126 1200M\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    std::vector<std::string> args{"trov", "-t", "-3"};
    static std::vector<char*> argv;
    static std::vector<std::string> keep;
    keep = args;
    // The pointers lead into the strings of keep, so keep must be filled first and left alone
    // until parsing is over.
    argv.clear();
    for (auto& a : keep) argv.push_back(a.data());
    mutable_settings() = Settings{};
    // Set between the reset and the parse. The shared helper cannot be used here because it resets
    // the record itself and would lose this path.
    mutable_settings().derived.defaults_file = path;
    parse_own_options(3, argv.data());
    const Settings& s = settings();
    ASSERT_EQ(s.archive.archive_names.size(), 1u);
    EXPECT_EQ(s.archive.archive_names[0], "/dev/nst3");
    EXPECT_EQ(s.archive.blocking_factor, 126);
    // 1200M is 1200 * 2048 = 2457600 blocks. The integer division rounds that down to whole
    // records of 126 blocks, giving 2457504.
    EXPECT_EQ(s.archive.volume_size, 1200ULL * 2048 / 126 * 126);
    unlink(path);
}

TEST(OwnOptions, ArchiveNameDefaultsToStandardStreams) {
    const Settings& s = parse({"trov", "-t"});
    ASSERT_EQ(s.archive.archive_names.size(), 1u);
    EXPECT_EQ(s.archive.archive_names[0], "-");
}

TEST(OptionParser, NumberEntryFallsThroughOnNonNumbers) {
    int level = -1;
    const char* text = nullptr;
    char a[] = "x=12abc";
    char* argv[] = {a, nullptr};
    int ac = 1;
    char** av = argv;
    // Both entries have the same name. "12abc" is not a number, so the "x#" entry is passed over
    // with its target untouched, and "x*" takes the text.
    ASSERT_EQ(parse_all_options(&ac, &av, "x#,x*", {opt(&level), opt(&text)}), GA_END);
    EXPECT_EQ(level, -1);
    EXPECT_STREQ(text, "12abc");
}

TEST(OptionParser, DoubleDashMakesTheNextArgumentAFile) {
    int flag = 0;
    char d[] = "--", f[] = "-v", g[] = "-v";
    char* argv[] = {d, f, g, nullptr};
    int ac = 3;
    char** av = argv;
    EXPECT_EQ(parse_options(&ac, &av, "v", {opt(&flag)}), GA_FILE);
    // The "--" itself has been consumed, and the "-v" after it is handed back as a file, not
    // counted as a flag.
    EXPECT_STREQ(*av, "-v");
    EXPECT_EQ(flag, 0);
    char* tail[] = {d, nullptr};
    ac = 1;
    av = tail;
    EXPECT_EQ(parse_options(&ac, &av, "v", {opt(&flag)}), GA_END);
}

// The multiplier applies only to a number without a unit: with 512, "1000" gives 512000, but
// "1000." stays 1000. A leading 0x means hexadecimal, while an x between numbers multiplies. The
// refused values sit at the edges: 8388608t is exactly 2^63, and 18014398509481994k would wrap
// round to 10240.
TEST(OptionParser, SizeValues) {
    struct Case {
        const char* text;
        int64_t mult;
        bool ok;
        int64_t value;
    } cases[] = {
        {"10k", 1, true, 10240}, {"10x20k", 1, true, 204800}, {"2*512", 1, true, 1024},
        {"1000", 512, true, 512000}, {"1000.", 512, true, 1000}, {"3g", 1, true, 3LL << 30},
        {"1w", 1, true, 2}, {"2p", 1, true, 2LL << 50}, {"0x10", 1, true, 16}, {"010", 1, true, 8},
        {"10q", 1, false, 0}, {"", 1, false, 0}, {"k", 1, false, 0}, {"4kx", 1, false, 0},
        // Values beyond 64 bits are refused, not wrapped into a small one.
        {"9223372036854775807", 1, true, INT64_MAX}, {"-9223372036854775807", 1, true, -INT64_MAX},
        {"9223372036854775808", 1, false, 0}, {"99999999999999999999999", 1, false, 0},
        {"0x10000000000000000", 1, false, 0}, {"18014398509481994k", 1, false, 0},
        {"126012000000000m", 1, false, 0}, {"18014398509481984", 1024, false, 0},
        {"4294967296x4294967296", 1, false, 0}, {"8388608t", 1, false, 0}, {"-9223372036854775807b", 1, false, 0},
    };
    for (const Case& c : cases) {
        int64_t v = -1;
        EXPECT_EQ(parse_size(c.text, c.mult, &v), c.ok) << c.text;
        // After a refusal the output value is not checked, so nothing here promises what it holds.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}
