/*
 * Drives the restore database through whole restore runs in a temporary directory, then checks the
 * resulting tree, the database text and the refusal messages. A dump is given as a stamp plus a
 * list of members, and RestoreDb::restore passes them through the library calls in a fixed order,
 * from opening the root to closing the database. Inode numbers in the member lists belong to the
 * dumped file system and link one run to the next, while ino() reads the real ones on disk. What a
 * run knows of earlier ones comes from the files left in the directory, so a level 0 restore comes
 * before the incremental ones.
 */
#include "dump/restore_db.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/settings.h"
#include "formats/filetypes.h"
#include "formats/header_types.h"
#include "fs/beneath.h"
#include "temp_tree.h"

using trov::DumpStamp;
using trov::FileInfo;
using trov::testing::TempTree;

namespace {

// A member of a dump: its name, its inode in the dumped file system and,
// for directories, the names and inodes of the entries it listed.
struct Member {
    std::string name;
    uint64_t ino;
    bool dir = false;
    std::vector<std::pair<std::string, uint64_t>> entries = {};
    std::string content = "data\n";
};

// Host and file system are fixed so that successive dumps belong together. The defaults, reflevel
// -1 and date 0, describe a level 0 dump without a reference; a higher level passes the level and
// date of the dump it builds on. The 5 microseconds appear in the database as ".000005".
DumpStamp stamp(int level, int64_t date, int reflevel = -1, int64_t refdate = 0) {
    DumpStamp s;
    s.release = "trov test";
    s.archtype = trov::header_type_by_name("exustar");
    s.hostname = "host";
    s.filesys = "/src";
    s.dumptype = 2;
    s.dumplevel = level;
    s.reflevel = reflevel;
    s.dump_sec = date;
    s.dump_usec = 5;
    s.ref_sec = refdate;
    return s;
}

class RestoreDb : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings are global, so each test starts again from the defaults and turns on just what
        // a restore needs.
        trov::mutable_settings() = trov::Settings{};
        trov::mutable_settings().extraction.restore = 1;
        trov::mutable_settings().derived.version = "trov test version";
        // getcwd returns its buffer on success and null on failure, so comparing the pointers is
        // the check.
        ASSERT_EQ(getcwd(cwd_, sizeof cwd_), cwd_);
        ASSERT_EQ(chdir(tree.dest().c_str()), 0);
    }
    void TearDown() override {
        // The working directory is left before the TempTree member is destroyed, and each test
        // ends by checking that nothing outside the destination was touched.
        trov::close_beneath_root();
        trov::restore_db_reset();
        EXPECT_EQ(chdir(cwd_), 0);
        EXPECT_TRUE(tree.outside_untouched());
    }

    // One restore run over the members, as extraction drives it.
    int restore(const DumpStamp& s, const std::vector<Member>& members) {
        // Dropping the state in memory makes each run load the database from disk, as a separate
        // process would.
        trov::restore_db_reset();
        EXPECT_TRUE(trov::open_beneath_root(".", 0));
        trov::restore_db_open();
        bool first = true;
        for (const Member& m : members) {
            std::string name = m.name;
            std::string list;
            std::vector<uint64_t> inos;
            // Each entry becomes 'Y', its name and a NUL, and one more NUL ends the list: a and b
            // give "Ya\0Yb\0\0", so f_dirlen is 7. The inode array runs parallel to the names.
            // FileInfo just points into these locals, so they have to live until the member is
            // done.
            for (auto& [n, i] : m.entries) {
                list += 'Y';
                list += n;
                list += '\0';
                inos.push_back(i);
            }
            list += '\0';
            FileInfo info{};
            info.f_name = name.data();
            info.f_ino = m.ino;
            info.f_filetype = m.dir ? trov::F_DIR : trov::F_FILE;
            info.f_type = m.dir ? S_IFDIR : S_IFREG;
            if (m.dir) {
                info.f_dir = list.data();
                info.f_dirlen = static_cast<int>(list.size());
                info.f_dirinos = inos.data();
                info.f_dirents = static_cast<int>(inos.size());
            }
            // The stamp is checked once, with the first member at hand and before any record is
            // added, so a refused dump changes nothing in the tree.
            if (first) trov::restore_db_start(s, 0);
            first = false;
            trov::RestoreNode* node = trov::sym_addrec(info);
            // In an incremental dump the directory's listing is reconciled with the database
            // before its files arrive, which is where moves and removals happen. The returned node
            // replaces the old one for the calls that follow.
            if (m.dir && s.dumplevel > 0) node = trov::sym_dirprepare(info, node);
            // Has to come before the object is created, since something of another type may still
            // occupy the name.
            node = trov::restore_db_check_existing(info, node);
            if (m.dir)
                mkdir(name.c_str(), 0755);
            else
                write(name, m.content);
            // Comes after creation because the database records the real inode of the new object
            // next to the dumped one.
            trov::sym_addstat(info, node);
        }
        int r = trov::sym_close();
        trov::close_beneath_root();
        return r;
    }
    static void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    // A file that cannot be opened reads as an empty string.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Uses lstat, so a symbolic link is reported as itself and a dangling one still exists. Zero
    // means the path is missing.
    static uint64_t ino(const std::string& path) {
        struct stat st{};
        return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    static bool exists(const std::string& path) { return ino(path) != 0; }

    TempTree tree;
    char cwd_[4096];
};

// The level 0 tree of the scenarios: . (2) with a (10) holding x (100),
// z (101) and the directory d (20) holding w (102), and the empty b (11).
std::vector<Member> level0() {
    return {{".", 2, true, {{"a", 10}, {"b", 11}}},
            {"a", 10, true, {{"x", 100}, {"z", 101}, {"d", 20}}},
            {"a/x", 100, false, {}, "x data\n"},
            {"a/z", 101},
            {"a/d", 20, true, {{"w", 102}}},
            {"a/d/w", 102},
            {"b", 11, true}};
}

TEST_F(RestoreDb, LevelZeroWritesTheDatabaseRecordByRecord) {
    ASSERT_EQ(restore(stamp(0, 1700000000), {{".", 2, true, {{"a", 10}}}, {"a", 10, true, {{"x", 100}}},
                                             {"a/x", 100}}),
              0);
    // Each record ends in a NUL and a newline. The NUL is built by count, since a string literal
    // would be cut off at it.
    std::string n = std::string(1, '\0') + "\n";
    auto rec = [&](const std::string& text) { return text + n; };
    // One entry of the database: its kind, the dumped inode, a tab, the inode on disk, a tab and a
    // single name. A dumped inode of 0 marks objects that are not part of the dump, here the
    // database file and the holding directory.
    auto node = [&](char kind, uint64_t o, uint64_t i, const std::string& name) {
        return std::string(1, kind) + " " + std::to_string(o) + "\t" + std::to_string(i) + "\t" + name + n;
    };
    // The first eleven records describe the dump, with level "0", reflevel "-1" and the reference
    // time padded to a fixed width. After them, ">" opens the contents of the directory just named
    // and "<" closes them.
    std::string expected = rec("trov test version") + rec("full") + rec("trov test") + rec("exustar") + rec("host") +
                           rec("/src") + rec("full") + rec("0") + rec("-1") + rec("1700000000.000005") +
                           rec("         0.000000") + node('D', 2, ino("."), ".") + rec(">") +
                           node(' ', 0, ino("trov-symtable"), "trov-symtable") + node('D', 10, ino("a"), "a") +
                           rec(">") + node(' ', 100, ino("a/x"), "x") + rec("<") +
                           node('D', 0, ino("trov-tmpdir"), "trov-tmpdir") + rec("<");
    EXPECT_EQ(read("trov-symtable"), expected);
    struct stat st{};
    ASSERT_EQ(lstat("trov-symtable", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(lstat("trov-tmpdir", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // A run that succeeds takes its lock away again.
    EXPECT_FALSE(exists("trov-lock"));
}

// Moves, a directory move, a removal and a new file in one level 1 dump;
// the directory holding the moved file's new name comes first here, so
// the file is linked there and its old name is parked and dropped.
TEST_F(RestoreDb, LevelOneReplaysMovesAndRemovals) {
    ASSERT_EQ(restore(stamp(0, 1700000000), level0()), 0);
    // Taken before the second run, so equal inodes afterwards prove a rename or link rather than a
    // fresh copy. In the new listings inode 100 appears as b/y and 20 as b/d, whereas 101 appears
    // nowhere and so a/z must go.
    uint64_t x = ino("a/x"), d = ino("a/d");
    ASSERT_EQ(restore(stamp(1, 1700000100, 0, 1700000000),
                      {{".", 2, true, {{"b", 11}, {"a", 10}}},
                       {"b", 11, true, {{"y", 100}, {"d", 20}, {"n", 103}}},
                       {"b/n", 103, false, {}, "new\n"},
                       {"a", 10, true, {}}}),
              0);
    EXPECT_EQ(ino("b/y"), x) << "the moved file keeps its inode";
    EXPECT_EQ(read("b/y"), "x data\n");
    EXPECT_EQ(ino("b/d"), d) << "a moved directory is renamed, not copied";
    // Neither d nor w is a member of this dump, so w is here because it moved along with its
    // directory.
    EXPECT_TRUE(exists("b/d/w"));
    EXPECT_EQ(read("b/n"), "new\n");
    EXPECT_FALSE(exists("a/x"));
    EXPECT_FALSE(exists("a/z"));
    EXPECT_FALSE(exists("a/d"));
    struct stat st{};
    ASSERT_EQ(lstat("b/y", &st), 0);
    // A second link would mean that the parked name of the moved file was left behind.
    EXPECT_EQ(st.st_nlink, 1u) << "the parked old name was removed";
    ASSERT_EQ(lstat("trov-tmpdir", &st), 0);
    EXPECT_EQ(st.st_nlink, 2u) << "the holding directory is empty";
}

// The same moves when the old directory comes first: the file is parked
// and renamed into place when its new directory is reconciled.
TEST_F(RestoreDb, ParkedFileIsRenamedIntoItsNewDirectory) {
    ASSERT_EQ(restore(stamp(0, 1700000000), level0()), 0);
    // Inode 100 is missing from a's listing, which is reconciled first, and turns up as y in b
    // later in the same run.
    uint64_t x = ino("a/x");
    ASSERT_EQ(restore(stamp(1, 1700000100, 0, 1700000000),
                      {{".", 2, true, {{"a", 10}, {"b", 11}}},
                       {"a", 10, true, {{"d", 20}}},
                       {"b", 11, true, {{"y", 100}}}}),
              0);
    EXPECT_EQ(ino("b/y"), x);
    EXPECT_FALSE(exists("a/x"));
    EXPECT_FALSE(exists("a/z"));
    // The directory d is listed but not a member of the dump, so its contents must stay as they
    // were.
    EXPECT_TRUE(exists("a/d/w"));
    // The database knows the new names: a level 2 dump on top of it moves
    // y back by its old inode.
    ASSERT_EQ(restore(stamp(2, 1700000200, 1, 1700000100),
                      {{".", 2, true, {{"a", 10}, {"b", 11}}}, {"a", 10, true, {{"d", 20}, {"x", 100}}},
                       {"b", 11, true, {}}}),
              0);
    // Still the inode from the level 0 run, so the file went to b/y and back without being written
    // again.
    EXPECT_EQ(ino("a/x"), x);
    EXPECT_FALSE(exists("b/y"));
}

// A file replaced by a directory and a directory replaced by a file.
TEST_F(RestoreDb, ObjectsOfAnotherTypeAreReplaced) {
    // The next dump reuses the names x and d with new inodes, 200 and 201, and with their types
    // exchanged, so the objects known as 100 and 20 have to make way.
    ASSERT_EQ(restore(stamp(0, 1700000000), level0()), 0);
    ASSERT_EQ(restore(stamp(1, 1700000100, 0, 1700000000),
                      {{".", 2, true, {{"a", 10}, {"b", 11}}},
                       {"a", 10, true, {{"x", 200}, {"d", 201}}},
                       {"a/x", 200, true, {{"inner", 202}}},
                       {"a/x/inner", 202},
                       {"a/d", 201, false, {}, "now a file\n"},
                       {"b", 11, true}}),
              0);
    struct stat st{};
    ASSERT_EQ(lstat("a/x", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(exists("a/x/inner"));
    EXPECT_EQ(read("a/d"), "now a file\n");
    ASSERT_EQ(lstat("trov-tmpdir", &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
}

// Each refusal ends the run with its message.
TEST_F(RestoreDb, RefusalsStopTheRestore) {
    ASSERT_EQ(restore(stamp(0, 1700000000), level0()), 0);
    ASSERT_EQ(restore(stamp(1, 1700000100, 0, 1700000000), {{".", 2, true, {{"a", 10}, {"b", 11}}}}), 0);
    // Baseline for all cases: the last restored dump is level 1, dated 1700000100. It is written
    // back after each case.
    std::string db = read("trov-symtable");
    // prepare damages the directory just before the restore. The message is a regular expression,
    // which is why one of them escapes its parentheses.
    struct Refusal {
        const char* label;
        std::function<void()> prepare;
        DumpStamp dump;
        const char* message;
    };
    // A level 2 stamp with reference level 1 and date 1700000100 fits the baseline. Cases that use
    // it unchanged can therefore be refused just for what prepare did.
    std::vector<Refusal> cases = {
        {"same dump twice", [] {}, stamp(1, 1700000100, 0, 1700000000), "This dump has already been restored"},
        {"level 2 on level 0 after level 1", [] {}, stamp(2, 1700000200, 0, 1700000000),
         "Wrong reflevel 0, last restored dump level was 1.\n.*Restore a level 2 \\(or higher\\) dump"},
        {"level 0 again", [] {}, stamp(0, 1700000300), "Trying to extract a level 0 dump but 'trov-symtable' exists"},
        {"other host", [] {},
         [] {
             DumpStamp s = stamp(2, 1700000200, 1, 1700000100);
             s.hostname = "elsewhere";
             return s;
         }(),
         "Wrong dumphost 'elsewhere', last restored dump is from 'host'"},
        {"lock held", [] { close(open("trov-lock", O_CREAT | O_WRONLY, 0600)); },
         stamp(2, 1700000200, 1, 1700000100), "Cannot create 'trov-lock', restore is already running"},
        {"holding directory not empty", [] { close(open("trov-tmpdir/left", O_CREAT | O_WRONLY, 0600)); },
         stamp(2, 1700000200, 1, 1700000100), "The directory 'trov-tmpdir' is not empty"},
        {"record without its newline",
         [db] { write("trov-symtable", db.substr(0, db.size() - 1)); }, stamp(2, 1700000200, 1, 1700000100),
         "Missing newline at end of record in 'trov-symtable'"},
        {"a name of more than one component",
         [db] {
             std::string bad = db;
             // Changes just the name in the record of a/x, keeping the record structure intact so
             // that the name check is what fails.
             bad.replace(bad.find("\tx"), 2, "\t../x");
             write("trov-symtable", bad);
         },
         stamp(2, 1700000200, 1, 1700000100), "Bad name '../x' in 'trov-symtable'"},
        {"database replaced by a link",
         [] {
             // The link leads to the genuine database, so its contents are valid and the refusal
             // has to come from the file being a link.
             rename("trov-symtable", "real");
             symlink("real", "trov-symtable");
         },
         stamp(2, 1700000200, 1, 1700000100), "'trov-symtable' is not a file"},
        {"holding directory replaced by a link",
         [] {
             rmdir("trov-tmpdir");
             symlink("../outside/dir", "trov-tmpdir");
         },
         stamp(2, 1700000200, 1, 1700000100), "'trov-tmpdir' is not a directory of the restoring user"},
    };
    for (const Refusal& c : cases) {
        // The statement runs in a child process: its memory is lost, but its changes on disk stay
        // and are undone below. If no refusal comes, _exit(0) ends the child with success, which
        // counts as a failed expectation.
        EXPECT_DEATH(
            {
                c.prepare();
                restore(c.dump, {{".", 2, true, {{"a", 10}, {"b", 11}}}});
                _exit(0);
            },
            c.message)
            << c.label;
        // Removes what a case may have left; for the other cases these calls find nothing and fail
        // without effect.
        unlink("trov-lock");
        unlink("trov-tmpdir/left");
        // The link has to go first, then the genuine database gets its name back before the
        // baseline is written into it.
        if (exists("real")) {
            unlink("trov-symtable");
            rename("real", "trov-symtable");
        }
        struct stat st{};
        // lstat looks at the link itself, so a genuine holding directory is left alone.
        if (lstat("trov-tmpdir", &st) == 0 && S_ISLNK(st.st_mode)) {
            unlink("trov-tmpdir");
            mkdir("trov-tmpdir", 0700);
        }
        write("trov-symtable", db);
    }
}

// Hostile listings: an entry that would rename or link outside its
// directory is refused before anything moves.
TEST_F(RestoreDb, ListingEntriesMustBeSingleNames) {
    ASSERT_EQ(restore(stamp(0, 1700000000), level0()), 0);
    // Each bad name carries inode 100, known from level 0 as a/x, so accepting it would move that
    // file to the place the name leads to.
    for (const char* entry : {"..", "../outside", "x/../../y", "."}) {
        EXPECT_DEATH(restore(stamp(1, 1700000100, 0, 1700000000),
                             {{".", 2, true, {{"a", 10}, {"b", 11}}}, {"a", 10, true, {{entry, 100}}}}),
                     "Bad name '.*' in the name list of 'a'")
            << entry;
        // The child died holding the lock, and the next case would otherwise be refused for that
        // instead.
        unlink("trov-lock");
    }
    // The file is still at its old name, so no refused listing got as far as moving it.
    EXPECT_TRUE(exists("a/x"));
}

}  // namespace
