/*
 * Tests the three steps of comparing directory contents: fetchdir reads a directory into one
 * packed listing, sortdir builds a sorted array of pointers into such a listing, and compare_dir
 * merges two sorted arrays to find the names found on one side only. The fetchdir tests use a real
 * temporary directory, while the other two build listings by hand, so they don't depend on the
 * file system. Listings, inode arrays and views are released with free by the caller.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fs/fetchdir.h"

using namespace trov;

namespace {

class FetchDir : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = testing::TempDir() + "trov_fetchdir_XXXXXX";
        dir_ = tmpl;
        // mkdtemp replaces the X characters in place, so dir_ holds the real path from here on.
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    void touch(const std::string& name) {
        int fd = open((dir_ + "/" + name).c_str(), O_CREAT | O_WRONLY, 0600);
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_GE(fd, 0) << name;
        close(fd);
    }
    // The names in the order readdir gives them, without "." and "..".
    std::vector<std::string> system_order() {
        std::vector<std::string> names;
        DIR* d = opendir(dir_.c_str());
        while (const dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
        return names;
    }
    std::string dir_;
};

// Builds a listing by hand: flag 1, name, NUL per entry, closing NUL.
std::string make_listing(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += '\1' + n + '\0';
    return s + '\0';
}

std::vector<std::string> names_of(char* const* view, int n) {
    std::vector<std::string> out;
    // Each pointer leads to an entry's flag byte, so the name starts one byte further on.
    for (int i = 0; i < n; i++) out.push_back(view[i] + 1);
    return out;
}

TEST_F(FetchDir, EmptyDirectory) {
    int count = -1;
    size_t length = 99;
    uint64_t* inodes = nullptr;
    char* listing = fetchdir(dir_.c_str(), &count, &length, &inodes);
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(length, 1u);
    // Two bytes are compared although the length is 1: an empty listing has its closing NUL
    // followed by another zero byte.
    EXPECT_EQ(std::string(listing, 2), std::string(2, '\0'));
    std::free(listing);
    std::free(inodes);
}

TEST_F(FetchDir, ListingLayoutOrderAndInodes) {
    // "..x" and ".hidden" must be kept, as only "." and ".." themselves are left out.
    std::vector<std::string> made = {"a", "..x", ".hidden", "b", std::string(250, 'L')};
    for (int i = 0; i < 400; i++) made.push_back("file_with_a_longish_name_" + std::to_string(i));
    for (const auto& n : made) touch(n);
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
    made.push_back("sub");

    int count = 0;
    size_t length = 0;
    uint64_t* inodes = nullptr;
    char* listing = fetchdir(dir_.c_str(), &count, &length, &inodes);
    ASSERT_NE(listing, nullptr);
    ASSERT_NE(inodes, nullptr);
    ASSERT_EQ(count, static_cast<int>(made.size()));

    std::vector<std::string> got;
    size_t pos = 0;
    for (int i = 0; i < count; i++) {
        ASSERT_EQ(listing[pos], 1) << "flag of entry " << i;
        std::string name(listing + pos + 1);
        struct stat st;
        ASSERT_EQ(lstat((dir_ + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(inodes[i], static_cast<uint64_t>(st.st_ino)) << name;
        got.push_back(name);
        // The step covers the flag byte, the name and its NUL, so "a" takes 3 bytes. After the
        // last entry pos is at the closing NUL, which the length includes.
        pos += name.size() + 2;
    }
    EXPECT_EQ(listing[pos], '\0');
    EXPECT_EQ(length, pos + 1);
    EXPECT_EQ(got, system_order());  // not sorted
    // Copied with its explicit length, because the listing contains NULs and is freed before the
    // second call is compared with it.
    std::string first(listing, length);
    std::free(listing);
    std::free(inodes);

    // Without result pointers.
    listing = fetchdir(dir_.c_str(), nullptr, nullptr, nullptr);
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(std::string(listing, length), first);
    std::free(listing);
}

TEST_F(FetchDir, UnreadableDirectory) {
    int count = 7;
    EXPECT_EQ(fetchdir((dir_ + "/missing").c_str(), &count, nullptr, nullptr), nullptr);
    touch("plain");
    EXPECT_EQ(fetchdir((dir_ + "/plain").c_str(), nullptr, nullptr, nullptr), nullptr);
    // The failed call on the missing directory must leave the caller's count untouched.
    EXPECT_EQ(count, 7);
}

// As unsigned bytes 0xe9 is 233 and sorts after "z" (122); as a signed char it would be -23 and
// come first.
TEST(SortDir, OrdersByUnsignedBytes) {
    std::string listing = make_listing({"a", "\xe9t\xe9", "B", "z", "_", "Z", "ab", "A"});
    // With -1 sortdir has to find the number of entries itself; with 8 it is told. Both must give
    // the same view and count.
    for (int given : {-1, 8}) {
        int count = given;
        char** view = sortdir(listing.data(), &count);
        EXPECT_EQ(count, 8);
        EXPECT_EQ(names_of(view, 8), (std::vector<std::string>{"A", "B", "Z", "_", "a", "ab", "z", "\xe9t\xe9"}));
        EXPECT_EQ(view[8], nullptr);
        // The view points at the entries' flag bytes inside the listing.
        EXPECT_EQ(view[0], listing.data() + listing.find("\1A"));
        std::free(view);
    }
    char** view = sortdir(listing.data(), nullptr);
    // Without a count the closing null pointer is the only way to find the end of the view.
    EXPECT_EQ(view[8], nullptr);
    std::free(view);

    std::string empty = make_listing({});
    int count = -5;
    view = sortdir(empty.data(), &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(view[0], nullptr);
    std::free(view);
}

TEST(CompareDir, MergesSortedViews) {
    struct Case {
        std::vector<std::string> a, b, only_a, only_b;
    };
    // The first case interleaves: a, c, d, f against b, c, f, g, h share c and f, leaving 2 + 3 =
    // 5 unique names. The others cover equal sides, an empty side, and one side running out before
    // the other begins.
    const Case cases[] = {
        {{"f", "a", "d", "c"}, {"h", "b", "c", "f", "g"}, {"a", "d"}, {"b", "g", "h"}},
        {{"x", "y"}, {"x", "y"}, {}, {}},
        {{}, {"m", "n"}, {}, {"m", "n"}},
        {{"m", "n"}, {}, {"m", "n"}, {}},
        {{"a", "b"}, {"c", "d"}, {"a", "b"}, {"c", "d"}},
        {{"c", "d"}, {"a", "b"}, {"c", "d"}, {"a", "b"}},
    };
    for (const Case& c : cases) {
        std::string la = make_listing(c.a), lb = make_listing(c.b);
        int na = -1, nb = -1;
        char** sa = sortdir(la.data(), &na);
        char** sb = sortdir(lb.data(), &nb);
        // No more than na or nb names can be unique to a side. The extra slot keeps data() from
        // being null when a side is empty, since null output arrays are how the call below asks
        // for counts alone.
        std::vector<char*> oa(na + 1), ob(nb + 1);
        int ca = -1, cb = -1;
        int total = compare_dir(na, nb, sa, sb, oa.data(), ob.data(), &ca, &cb);
        EXPECT_EQ(names_of(oa.data(), ca), c.only_a);
        EXPECT_EQ(names_of(ob.data(), cb), c.only_b);
        EXPECT_EQ(total, static_cast<int>(c.only_a.size() + c.only_b.size()));
        // Counting only.
        int ca2 = -1, cb2 = -1;
        EXPECT_EQ(compare_dir(na, nb, sa, sb, nullptr, nullptr, &ca2, &cb2), total);
        EXPECT_EQ(ca2, ca);
        EXPECT_EQ(cb2, cb);
        std::free(sa);
        std::free(sb);
    }
}

}  // namespace
