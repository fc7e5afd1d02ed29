// Opening, starting and closing the restore database: its file format,
// the lock, the checks of a dump against the one restored last, and the
// holding directory.
#include "dump/restore_db.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/errctl.h"
#include "base/messages.h"
#include "base/settings.h"
#include "dump/restore_state.h"
#include "formats/header_types.h"
#include "formats/volume/volhdr.h"
#include "ops/extract/remove.h"

namespace trov {

// These names are relative, so the process must already stand in the directory being restored when
// they are used.
const char* const RESTORE_SYMTABLE = "trov-symtable";
const char* const RESTORE_TMPDIR = "trov-tmpdir";
const char* const RESTORE_LOCK = "trov-lock";
const char* const RESTORE_SYMDUMP = "trov-symdump";

namespace {

constexpr size_t MAX_RECORD = 2048;
int dumptype_by_text(const std::string& name) { return dumptype_by_name(name.c_str()); }

// Seconds, optionally a point and a fraction, into seconds and microseconds.
bool parse_date(const char* text, int64_t& sec, int64_t& usec) {
    char* end;
    // strtoll reports overflow only through errno, which it never clears itself.
    errno = 0;
    sec = std::strtoll(text, &end, 10);
    if (end == text || errno) return false;
    usec = 0;
    if (*end == '.') {
        int digits = 0;
        // The fraction is brought to six digits: "12.25" gives 12 seconds and 250000 microseconds.
        // Digits after the ninth are read but dropped.
        for (++end; *end >= '0' && *end <= '9'; ++end)
            if (digits < 9) usec = usec * 10 + (*end - '0'), ++digits;
        for (; digits < 6; ++digits) usec *= 10;
        for (; digits > 6; --digits) usec /= 10;
    }
    return *end == '\0' || *end == ' ';
}

// A record: text up to its NUL, then a newline. False at the end of file.
bool read_record(FILE* f, std::string& out, const char* file) {
    out.clear();
    int c = std::getc(f);
    // End of file is a normal end only before the first byte of a record; inside one it is fatal.
    // A lone NUL and newline is a valid empty record and returns true.
    if (c == EOF) {
        if (std::ferror(f)) fatal_sys("Cannot read '%s'.\n", file);
        return false;
    }
    for (; c != 0; c = std::getc(f)) {
        if (c == EOF) {
            if (std::ferror(f)) fatal_sys("Cannot read '%s'.\n", file);
            fatal_code(EXIT_USAGE, "Missing newline at end of record in '%s'.\n", file);
        }
        if (out.size() >= MAX_RECORD) fatal_code(EXIT_USAGE, "Line too long in '%s'.\n", file);
        out += static_cast<char>(c);
    }
    if (std::getc(f) != '\n') fatal_code(EXIT_USAGE, "Missing newline at end of record in '%s'.\n", file);
    return true;
}

std::string header_record(FILE* f, const char* file) {
    std::string r;
    // Each header field is required, so the end of file that read_tree accepts is an error here.
    if (!read_record(f, r, file)) fatal_code(EXIT_USAGE, "File '%s' too short.\n", file);
    return r;
}

int level_record(FILE* f, const char* file, const char* what) {
    std::string r = header_record(f, file);
    char* end;
    long v = std::strtol(r.c_str(), &end, 10);
    // The whole record must be a number: both an empty text and "1x" are refused.
    if (end == r.c_str() || *end != '\0') fatal_code(EXIT_USAGE, "Bad %s '%s' in '%s'.\n", what, r.c_str(), file);
    return static_cast<int>(v);
}

void read_header(FILE* f, RestoreState& st) {
    const char* file = st.db_name.c_str();
    // The records are read in exactly the order write_database prints them; a field added or moved
    // there must change here too. The version is compared first, before anything that depends on
    // the layout is interpreted.
    std::string version = header_record(f, file);
    if (version != settings().derived.version) {
        warn_code(-1, "Restore version missmatch '%s' '%s'.\n", version.c_str(), settings().derived.version);
        fatal_code(EXIT_USAGE, "All restores need to be done with the same trov version.\n");
    }
    // A negative type is raised to 0 here, so it ranks lowest when restore_db_start compares it
    // with the type of a new dump.
    st.status = std::max(0, dumptype_by_text(header_record(f, file)));
    DumpStamp& l = st.last;
    l.release = header_record(f, file);
    l.archtype = header_type_by_name(header_record(f, file).c_str());
    l.hostname = header_record(f, file);
    l.filesys = header_record(f, file);
    l.dumptype = dumptype_by_text(header_record(f, file));
    l.dumplevel = level_record(f, file, "dumplevel");
    l.reflevel = level_record(f, file, "reflevel");
    if (parse_date(header_record(f, file).c_str(), l.dump_sec, l.dump_usec))
        parse_date(header_record(f, file).c_str(), l.ref_sec, l.ref_usec);
    st.have_last = true;
}

uint64_t read_ino(const char*& p) {
    while (*p == ' ' || *p == '\t') ++p;
    char* end;
    long long v = std::strtoll(p, &end, 10);
    // Leaves the caller's pointer behind the digits, where read_tree expects the tab.
    p = end;
    return static_cast<uint64_t>(v);
}

bool single_component(const char* name) {
    return *name && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

void read_tree(FILE* f, RestoreState& st) {
    const char* file = st.db_name.c_str();
    RestoreTree& tree = st.tree;
    RestoreNode* dir = nullptr;
    RestoreNode* last = nullptr;
    std::string r;
    // The file is a walk through the tree: an entry is a type letter, old inode, tab, new inode,
    // tab and name; ">" enters the entry just read and "<" goes back up. So "D2", tab, "7", tab,
    // "." followed by ">" makes the root and opens it, and the next entries become its children.
    while (read_record(f, r, file)) {
        if (r == ">") {
            // After "<" has closed a directory with entries, last still points at one of them,
            // whose parent is no longer dir; a ">" there would open the wrong directory and is
            // refused.
            if (!last || (last != tree.root() && last->parent != dir)) fatal_code(EXIT_USAGE, "Bad parent dir.\n");
            dir = last;
            continue;
        }
        if (r == "<") {
            // Leaving the root sets dir to null, so a later entry is refused as having no parent.
            if (dir) dir = dir == tree.root() ? nullptr : dir->parent;
            continue;
        }
        // An empty record has no type letter to skip; p then stays on the NUL and the tab check
        // ends the run.
        const char* p = r.c_str() + (r.empty() ? 0 : 1);
        uint64_t old_ino = read_ino(p);
        if (*p++ != '\t') fatal_code(EXIT_USAGE, "Missing TAB after old ino in '%s'.\n", file);
        uint64_t new_ino = read_ino(p);
        if (*p++ != '\t') fatal_code(EXIT_USAGE, "Missing TAB after NEW ino '%s'.\n", file);
        unsigned flags = !r.empty() && r[0] == 'D' ? RN_DIR : 0;
        if (!tree.root()) {
            // The first entry becomes the root and must be the directory "."; other names hang
            // below it.
            if (std::strcmp(p, ".") != 0 || !(flags & RN_DIR)) fatal_code(EXIT_USAGE, "Bad root dir '%s' in '%s'.\n", p, file);
            last = tree.add_child(nullptr, p, old_ino, new_ino, flags);
            continue;
        }
        if (!dir) fatal_code(EXIT_USAGE, "Bad parent dir.\n");
        // The names become paths for rename and link: one component each.
        if (!single_component(p)) fatal_code(EXIT_USAGE, "Bad name '%s' in '%s'.\n", p, file);
        last = tree.add_child(dir, p, old_ino, new_ino, flags);
    }
}

}  // namespace

RestoreState& restore_state() {
    // Built on first use and shared by the whole restore; restore_db_reset assigns a fresh state
    // to the same object, so references to it stay valid while node pointers do not.
    static RestoreState st;
    return st;
}

void restore_db_reset() { restore_state() = RestoreState{}; }

DumpStamp incoming_dump_stamp() {
    const VolumeHeader& v = volhdr_incoming();
    DumpStamp s;
    s.release = volhdr_string(v, VS_RELEASE);
    // A field whose flag is missing gets -1 or DT_NONE, because level 0 is a real level and must
    // not be mistaken for an absent one. Missing dates keep the defaults of DumpStamp.
    s.archtype = v.flags & VH_ARCHTYPE ? v.archtype : -1;
    s.hostname = volhdr_string(v, VS_HOSTNAME);
    s.filesys = volhdr_string(v, VS_FILESYS);
    s.dumptype = v.flags & VH_DUMPTYPE ? v.dumptype : DT_NONE;
    s.dumplevel = v.flags & VH_DUMPLEVEL ? v.dumplevel : -1;
    s.reflevel = v.flags & VH_REFLEVEL ? v.reflevel : -1;
    if (v.flags & VH_DUMPDATE) s.dump_sec = v.dumpdate.sec, s.dump_usec = v.dumpdate.usec;
    if (v.flags & VH_REFDATE) s.ref_sec = v.refdate.sec, s.ref_usec = v.refdate.usec;
    return s;
}

int restore_dump_level() { return restore_state().started ? restore_state().current.dumplevel : -1; }

bool restore_reserved_name(const char* name) {
    while (*name == '/' || (name[0] == '.' && name[1] == '/')) name += *name == '/' ? 1 : 2;
    // After leading "/" and "./" are stripped, the first component is compared in full:
    // "./trov-tmpdir/x" is reserved, "trov-tmpdirs" is not.
    size_t len = std::strcspn(name, "/");
    for (const char* r : {RESTORE_SYMTABLE, RESTORE_TMPDIR, RESTORE_LOCK, RESTORE_SYMDUMP})
        if (std::strlen(r) == len && std::strncmp(name, r, len) == 0) return true;
    return false;
}

namespace {

// The holding directory must be ours: a link or someone else's directory
// there would take parked files elsewhere.
void make_tmpdir() {
    // With this mask the mode 0777 becomes 0700, whatever the user's own umask is. The errno of
    // mkdir is saved before the mask is put back.
    mode_t old = umask(077);
    int made = mkdir(RESTORE_TMPDIR, 0777);
    int err = errno;
    umask(old);
    if (made != 0 && err != EEXIST) {
        errno = err;
        fatal_sys("Cannot create '%s'.\n", RESTORE_TMPDIR);
    }
    struct stat st;
    // Also run for a directory that already existed. lstat looks at the name itself, so a link to
    // a directory fails the test.
    if (lstat(RESTORE_TMPDIR, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        warn_code(-1, "'%s' is not a directory of the restoring user.\n", RESTORE_TMPDIR);
        fatal_code(EXIT_USAGE, "Remove '%s' and try again.\n", RESTORE_TMPDIR);
    }
}

}  // namespace

void restore_db_open(const char* name) {
    RestoreState& st = restore_state();
    st.db_name = name ? name : RESTORE_SYMTABLE;
    const char* db = st.db_name.c_str();
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps the open from hanging
    // on a named pipe. The type is then checked on the open descriptor, so it is the very file
    // that gets read.
    int fd = open(db, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat sb;
    if ((fd < 0 && errno == ELOOP) || (fd >= 0 && (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)))) {
        warn_code(-1, "'%s' is not a file.\n", db);
        fatal_code(EXIT_USAGE, "Remove '%s' and try again.\n", db);
    }
    if (fd < 0 && errno != ENOENT) fatal_sys("Cannot open '%s'.\n", db);
    make_tmpdir();
    // No database means nothing was restored yet: have_last stays false, and validate will accept
    // only a level 0 dump.
    if (fd < 0) return;
    FILE* f = fdopen(fd, "r");
    if (!f) fatal_sys("Cannot open '%s'.\n", db);
    read_header(f, st);
    read_tree(f, st);
    std::fclose(f);
}

namespace {

[[noreturn]] void need_level_0(int level) {
    warn_code(-1, "Trying to extract a level %d dump but '%s' does not exist.\n", level,
              restore_state().db_name.c_str());
    fatal_code(EXIT_USAGE, "Restore the level 0 dump first and try again.\n");
}

void validate(RestoreState& st) {
    const DumpStamp& v = st.current;
    const DumpStamp& l = st.last;
    print_message("Validating this dump against restored filesystem...\n");
    if (!st.have_last) {
        if (v.dumplevel != 0) need_level_0(v.dumplevel);
        st.valid = true;
        print_message("Dump level 0 on empty filesystem, starting restore.\n");
        return;
    }
    if (v.hostname != l.hostname)
        fatal_code(EXIT_USAGE, "Wrong dumphost '%s', last restored dump is from '%s'.\n", v.hostname.c_str(),
                   l.hostname.c_str());
    if (v.filesys != l.filesys)
        fatal_code(EXIT_USAGE, "Wrong filesys '%s', last restored dump is from '%s'.\n", v.filesys.c_str(),
                   l.filesys.c_str());
    // Dumps of one series share level, reference level and reference date. If level 1 against
    // level 0 was restored last, a later one of the same kind is accepted, the same one is
    // refused, and an older one falls to the else branch, where reference level 0 does not match
    // restored level 1.
    bool same_series = v.dumplevel == l.dumplevel && v.reflevel == l.reflevel && v.ref_sec == l.ref_sec;
    if (same_series && v.dump_sec == l.dump_sec) fatal_code(EXIT_USAGE, "This dump has already been restored.\n");
    if (same_series && v.dump_sec > l.dump_sec) {
        warn_code(-1, "A level %d dump has already been restored.\n", v.dumplevel);
        warn_code(-1, "Is is sufficient to restore the most recent dump of each level.\n");
    } else {
        // Outside a series the dump must build directly on the one restored last: after a level 0,
        // a dump with reference level 0 fits.
        if (v.reflevel != l.dumplevel) {
            warn_code(-1, "Wrong reflevel %d, last restored dump level was %d.\n", v.reflevel, l.dumplevel);
            fatal_code(EXIT_USAGE, "Restore a level %d (or higher) dump.\n", l.dumplevel + 1);
        }
        if (v.ref_sec != l.dump_sec) {
            std::string ref = date_text(v.ref_sec), last = date_text(l.dump_sec);
            // If the last restored dump is from second 200 and the reference from 150, the new
            // dump repeats some changes but lacks none, so a warning is enough. With a reference
            // at 250 the changes between 200 and 250 would be missing, and the run ends.
            if (l.dump_sec > v.ref_sec) {
                warn_code(-1, "WARNING: refdate %s is older than last restored dump %s.\n", ref.c_str(), last.c_str());
            } else {
                warn_code(-1, "Wrong refdate %s, last restored dump was from %s.\n", ref.c_str(), last.c_str());
                exit_with(EXIT_USAGE);
            }
        }
    }
    // sym_close replaces the database only when this is set, so a dump refused above leaves it
    // alone.
    st.valid = true;
    print_message("Dump is valid, starting restore.\n");
}

void initsym(RestoreState& st) {
    struct stat tst;
    if (lstat(RESTORE_TMPDIR, &tst) != 0) fatal_sys("Cannot stat '%s'\n", RESTORE_TMPDIR);
    RestoreTree& tree = st.tree;
    if (tree.empty()) tree.add(".", 0, 0, RN_DIR, "sym_initsym");
    RestoreNode* tmp = tree.find(RESTORE_TMPDIR);
    if (!tmp) tmp = add_or_panic(RESTORE_TMPDIR, 0, tst.st_ino, RN_DIR, "sym_initsym 2");
    if (tmp->new_ino != tst.st_ino) {
        // An inode number of 0 means none was known yet, so only a change from a real number is
        // worth a message.
        if (tmp->new_ino != 0)
            warn_code(-1, "sym_initsym(): %s nino change from %lld to %lld flags %X\n", RESTORE_TMPDIR,
                      static_cast<long long>(tmp->new_ino), static_cast<long long>(tst.st_ino), tmp->flags);
        tree.set_new_ino(tmp, tst.st_ino);
    }
    tmp->flags |= RN_DIR;
    st.tmpdir = tmp;
    bool leftovers = false;
    // Nodes of the holding directory that still exist on disk count as leftovers, and those that
    // have vanished are dropped from the tree. The loop goes on through c after remove_subtree, so
    // a removed node must keep its sibling link.
    for (RestoreNode* c = tmp->first_child; c; c = c->next_sibling) {
        if (c->removed()) continue;
        std::string path = std::string(RESTORE_TMPDIR) + "/" + c->name;
        struct stat cst;
        if (lstat(path.c_str(), &cst) == 0) leftovers = true;
        else tree.remove_subtree(c);
    }
    // Second look, at the disk itself, for files the tree knows nothing about.
    if (int fd = open(RESTORE_TMPDIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
        if (DIR* d = fdopendir(fd)) {
            while (struct dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) leftovers = true;
            closedir(d);
        } else {
            // fdopendir takes over the descriptor only on success, and closedir then closes it;
            // after a failure it is still open here.
            close(fd);
        }
    }
    if (leftovers) {
        warn_code(-1, "The directory '%s' is not empty.\n", RESTORE_TMPDIR);
        fatal_code(EXIT_USAGE, "Remove all files in '%s' and try again.\n", RESTORE_TMPDIR);
    }
    struct stat dst;
    // On a first restore there is no database file yet; symtable then stays null and
    // replace_database adds the node.
    if (lstat(st.db_name.c_str(), &dst) == 0) {
        RestoreNode* n = tree.find(st.db_name);
        if (!n) n = add_or_panic(st.db_name.c_str(), 0, dst.st_ino, 0, "sym_initsym 3");
        if (n->new_ino != dst.st_ino) tree.set_new_ino(n, dst.st_ino);
        st.symtable = n;
    }
}

}  // namespace

void restore_db_start(const DumpStamp& stamp, uint32_t first_dev) {
    RestoreState& st = restore_state();
    st.current = stamp;
    st.first_dev = first_dev;
    // The lock is the existence of the file: O_EXCL fails if it is there, even when the run that
    // made it has died. Closing the descriptor does not release it; sym_close unlinks it.
    int fd = open(RESTORE_LOCK, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fatal_sys("Cannot create '%s', restore is already running.\n", RESTORE_LOCK);
    struct stat lst;
    if (fstat(fd, &lst) == 0) st.lock_ino = lst.st_ino;
    close(fd);
    // Set only once the lock is ours. Until then sym_close returns early and cannot remove the
    // lock of another run.
    st.started = true;
    if (!st.have_last) st.status = stamp.dumptype;
    if (stamp.dumplevel == 0 && st.have_last) {
        warn_code(-1, "Trying to extract a level 0 dump but '%s' exists.\n", st.db_name.c_str());
        fatal_code(EXIT_USAGE, "Remove '%s' and try again.\n", st.db_name.c_str());
    }
    if (stamp.dumplevel != 0 && !st.have_last) need_level_0(stamp.dumplevel);
    bool warned = true;
    // Type 2 is the one the messages call full. Both the new dump and everything restored before
    // it must be full, or the run needs force_restore.
    if (stamp.dumptype != 2)
        warn_code(-1, "WARNING: This dump is a '%s' dump and not a 'full' dump.\n", dumptype_name(stamp.dumptype));
    else if (st.status != 2)
        warn_code(-1, "WARNING: Restore status is '%s' and not from a 'full' dump.\n", dumptype_name(st.status));
    else
        warned = false;
    if (warned) {
        warn_code(-1, "WARNING: An incremental restore may not work correctly.\n");
        if (!settings().extraction.force_restore)
            fatal_code(EXIT_USAGE, "Use -force-restore if you want to restore anyway.\n");
        // The status keeps the lowest type restored so far and is saved in the database. After a
        // forced type 1 on status 2 it is 1, so even a later full dump gets the warning.
        if (stamp.dumptype < st.status) st.status = stamp.dumptype;
    }
    validate(st);
    initsym(st);
    // Remembers which nodes lacked an inode number before extraction, so that inode_warnings can
    // tell old gaps from those of this dump.
    st.tree.each([&](const RestoreNode* n) {
        if (n->new_ino == 0) st.missing_before.insert(n);
    });
}

RestoreNode* add_or_panic(const char* path, uint64_t old_ino, uint64_t new_ino, unsigned flags, const char* caller) {
    RestoreNode* n = restore_state().tree.add(path, old_ino, new_ino, flags, caller);
    if (n) return n;
    warn_code(-1, "padd_node(%s, %lld, %lld, %X) = NULL\n", path, static_cast<long long>(old_ino),
              static_cast<long long>(new_ino), flags);
    // The tree is written out before the run ends, while it still shows the state in which the
    // node was refused.
    write_symdump();
    fatal_code(EXIT_USAGE, "Panic: cannot add node '%s'.\n", path);
}

void write_symdump() {
    int fd = open(RESTORE_SYMDUMP, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        warn_sys("Panic: cannot open '%s'\n", RESTORE_SYMDUMP);
        if (fd >= 0) close(fd);
        // Returns instead of ending the run, so that add_or_panic can still give its own message.
        return;
    }
    restore_state().tree.write(f);
    std::fclose(f);
}

namespace {

// What is left in the holding directory was not found again: it is gone
// from the dumped file system too. False when something stays: the next
// restore refuses to start until it is gone.
bool empty_tmpdir(RestoreState& st) {
    bool debug = std::getenv("TROV_DEBUG") != nullptr;
    if (!debug) warn_code(-1, "Removing all in '%s'.\n", RESTORE_TMPDIR);
    bool reported = false;
    for (RestoreNode* c = st.tmpdir->first_child; c; c = c->next_sibling) {
        if (c->removed()) continue;
        std::string path = std::string(RESTORE_TMPDIR) + "/" + c->name;
        bool gone;
        if (c->is_dir()) {
            // rmdir is enough for an empty directory. One with contents is removed with all below
            // it, but kept when TROV_DEBUG is set.
            gone = rmdir(path.c_str()) == 0 || (!debug && remove_tree(AT_FDCWD, path.c_str(), path, true));
        } else {
            struct stat cst;
            // With TROV_DEBUG a file is unlinked only if it has another link, so its data stays
            // reachable under the other name.
            gone = (!debug || (lstat(path.c_str(), &cst) == 0 && cst.st_nlink > 1)) && unlink(path.c_str()) == 0;
        }
        if (gone) {
            // Only what has really gone from the disk leaves the tree; the loop continues after a
            // failure, but the message appears once.
            st.tree.remove_subtree(c);
        } else if (!reported) {
            reported = true;
            if (!debug) warn_code(-1, "A problem occured, not all files in '%s' could be removed.\n", RESTORE_TMPDIR);
            warn_code(-1, "Don't forget to remove the files in '%s'.\n", RESTORE_TMPDIR);
        }
    }
    return !reported;
}

void inode_warnings(const RestoreState& st) {
    std::string path;
    st.tree.each([&](const RestoreNode* n) {
        // initsym may add these nodes itself with old inode 0, which says nothing about the dump.
        if (n == st.tree.root() || n == st.tmpdir || n == st.symtable) return;
        st.tree.fullname(n, path);
        if (n->old_ino == 0) warn_code(-1, "WARNING: No old inode number for %s\n", path.c_str());
        // A gap from before this dump only gets a warning; a new one goes through report_problem.
        if (n->new_ino == 0 && st.missing_before.count(n))
            warn_code(-1, "WARNING: No new inode number for %s\n", path.c_str());
        // Listed in this dump, never made: the restored tree lacks it.
        else if (n->new_ino == 0)
            report_problem(ErrorCondition::OPEN, path.c_str(), -1, "WARNING: No new inode number for %s\n",
                           path.c_str());
    });
}

bool write_database(FILE* f, const RestoreState& st) {
    const DumpStamp& v = st.current;
    const char* archtype = header_type_name(v.archtype);
    // Each record ends in a NUL and a newline. The NUL is printed with %c, since one inside the
    // format string would end the format.
    std::fprintf(f, "%s%c\n%s%c\n%s%c\n%s%c\n%s%c\n%s%c\n%s%c\n%d%c\n%d%c\n", settings().derived.version, 0,
                 dumptype_name(st.status), 0, v.release.c_str(), 0, archtype ? archtype : "", 0, v.hostname.c_str(),
                 0, v.filesys.c_str(), 0, dumptype_name(v.dumptype), 0, v.dumplevel, 0, v.reflevel, 0);
    // The microseconds are padded with zeros, so 5 is written as ".000005" and read back as 5.
    std::fprintf(f, "%10lld.%6.6lld%c\n%10lld.%6.6lld%c\n", static_cast<long long>(v.dump_sec),
                 static_cast<long long>(v.dump_usec), 0, static_cast<long long>(v.ref_sec),
                 static_cast<long long>(v.ref_usec), 0);
    // fflush must come before fsync, which only reaches data already handed to the kernel.
    return st.tree.write(f) && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
}

// Written beside the holding directory's files and renamed over the old
// database only when complete: a run that dies leaves the old one.
bool replace_database(RestoreState& st) {
    std::string tmp = std::string(RESTORE_TMPDIR) + "/#symtable";
    // A file left by an earlier run would make the O_EXCL open fail.
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        warn_sys("Cannot create '%s'.\n", st.db_name.c_str());
        if (fd >= 0) close(fd);
        return false;
    }
    struct stat fst;
    if (fstat(fd, &fst) != 0) fatal_sys("Cannot stat '%s'\n", st.db_name.c_str());
    if (!st.symtable) st.symtable = add_or_panic(st.db_name.c_str(), 0, fst.st_ino, 0, "sym_close");
    // Renaming keeps the inode, so the number of the temporary file is the one the database will
    // have. It is entered before the tree is written, so that the file records its own number.
    st.tree.set_new_ino(st.symtable, fst.st_ino);
    inode_warnings(st);
    bool written = write_database(f, st);
    int err = errno;
    // fclose can report a late write error, which counts as failure too; an earlier error keeps
    // its own errno.
    if (std::fclose(f) != 0 && written) written = false, err = errno;
    if (written && rename(tmp.c_str(), st.db_name.c_str()) == 0) return true;
    errno = err ? err : errno;
    warn_sys("Cannot write '%s'.\n", st.db_name.c_str());
    unlink(tmp.c_str());
    return false;
}

}  // namespace

int sym_close() {
    RestoreState& st = restore_state();
    // An empty archive writes nothing.
    if (!st.started) return 0;
    if (!st.valid) {
        warn_code(-1, "Invalid or empty dump, will not oerwrite '%s'\n", st.db_name.c_str());
        unlink(RESTORE_LOCK);
        return -1;
    }
    // Comes before the database is written, so that the nodes removed here are not saved in it.
    bool emptied = empty_tmpdir(st);
    // The tree has changed and the old database no longer describes it:
    // the lock stays, so that no later dump is restored on top of it.
    if (!replace_database(st)) return -1;
    unlink(RESTORE_LOCK);
    // With leftovers the new database is in place and the lock is gone, but the caller still
    // learns of the problem.
    return emptied ? 0 : -1;
}

}  // namespace trov
