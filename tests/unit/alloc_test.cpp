/*
 * Tests the allocation routines that end the program when memory runs out: the plain test covers
 * results and kept contents, the death tests cover the message and the exit status ENOMEM. The
 * fixture changes the environment and a gtest flag for its child processes and puts both back
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/alloc.h"
#include "base/messages.h"

using namespace trov;

namespace {

TEST(Alloc, CopiesAndGrowsKeepContents) {
    char* s = save_string("some text");
    EXPECT_STREQ(s, "some text");
    char* p = static_cast<char*>(realloc_or_die(nullptr, 4, "test"));
    std::memcpy(p, "abc", 4);
    // Growing from 4 bytes to 1 MiB makes it likely that the block has to move.
    p = static_cast<char*>(realloc_or_die(p, 1 << 20, "test"));
    EXPECT_STREQ(p, "abc");
    void* z = alloc_or_die(0, "test");
    EXPECT_NE(z, nullptr);
    std::free(s);
    std::free(p);
    std::free(z);
}

// The failure must come from our routine, not from the sanitizer's
// allocator, so the child is re-executed with that allocator told to return
// null.
class AllocFailure : public testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("ASAN_OPTIONS");
        had_ = old != nullptr;
        // Copied before setenv below, which may invalidate the pointer from getenv.
        if (old) saved_ = old;
        std::string opts = saved_.empty() ? "" : saved_ + ":";
        setenv("ASAN_OPTIONS", (opts + "allocator_may_return_null=1").c_str(), 1);
        style_ = GTEST_FLAG_GET(death_test_style);
        // This style starts the test binary anew, so the sanitizer reads the changed options; a
        // mere fork would keep those already read.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    void TearDown() override {
        GTEST_FLAG_SET(death_test_style, style_);
        // A variable that was unset is removed again, not left behind as an empty one.
        if (had_)
            setenv("ASAN_OPTIONS", saved_.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
    }
    static std::string expected(const char* text) {
        // The sanitizer's allocator may warn on a line of its own first.
        return std::string("(^|\n)") + program_name() + ": " + error_text(ENOMEM) + "\\. " + text + "$";
    }
    bool had_ = false;
    std::string saved_, style_;
};

TEST_F(AllocFailure, MessageNamesThePurpose) {
    // Far beyond what an allocator can supply, so the request fails at once.
    const size_t huge = SIZE_MAX / 2;
    EXPECT_EXIT(alloc_or_die(huge, "test label"), testing::ExitedWithCode(ENOMEM),
                expected("Cannot allocate memory for test label\\.\n"));
    EXPECT_EXIT(realloc_or_die(nullptr, huge, "grown table"), testing::ExitedWithCode(ENOMEM),
                expected("Cannot realloc memory for grown table\\.\n"));
    // Growing a live block must fail with the same message as starting from null.
    EXPECT_EXIT(
        {
            void* p = alloc_or_die(16, "x");
            realloc_or_die(p, huge, "grown table");
        },
        testing::ExitedWithCode(ENOMEM), expected("Cannot realloc memory for grown table\\.\n"));
}

}  // namespace
