// Directories: their content in the order the system lists it, depth
// first, and the -F exclusions.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/alloc.h"
#include "base/archive_stats.h"
#include "base/errctl.h"
#include "base/messages.h"
#include "base/settings.h"
#include "formats/filetypes.h"
#include "fs/attributes.h"
#include "fs/fetchdir.h"
#include "fs/metadata.h"
#include "ops/create/create.h"
#include "ops/create/parts.h"

namespace trov {
namespace {

// Descriptors -lowmem may keep open for the directories being walked.
long g_budget = -10;
// Stays false until the first create_dir adds the system's limit on open files to the budget. With
// a limit of 1024 the budget becomes -10 + 1024 = 1014, so ten descriptors stay free for other
// uses.
bool g_budget_set = false;

// Only ancestors are compared, so a directory reached again in a sibling branch is walked again.
// What stops is a descent into a directory that is still being walked.
bool seen_above(const FileInfo& info, const DirNode* node) {
    for (; node; node = node->parent)
        if (node->dev == info.f_dev && node->ino == info.f_ino) return true;
    return false;
}

// Takes the reason from errno, so call it right after the failure, before another call can
// overwrite it.
void cannot_open(const char* name) { report_problem(ErrorCondition::OPEN, name, errno, "Cannot open '%s'.\n", name); }

// The content: a whole listing, or with -lowmem an open stream.
struct Content {
    char* listing = nullptr;
    uint64_t* inodes = nullptr;
    int count = 0;
    size_t length = 0;
    DIR* stream = nullptr;
    bool open() const { return listing || stream; }
    // The pointers are cleared, so a second call does nothing. After it f_dir and f_dirinos of the
    // FileInfo dangle, so a header that uses them must be written first.
    void release() {
        std::free(listing);
        std::free(inodes);
        if (stream) closedir(stream);
        listing = nullptr;
        inodes = nullptr;
        stream = nullptr;
    }
};

// A failure is reported and leaves the content closed. create_dir then goes on and can still write
// the directory's header.
void read_content(const char* sname, const char* name, FileInfo& info, Content& c) {
    const Settings& s = settings();
    if (s.diagnostics.lowmem) {
        c.stream = opendir(sname);
        if (!c.stream) cannot_open(name);
        return;
    }
    c.listing = fetchdir(sname, &c.count, &c.length, s.dumps.dump_mode ? &c.inodes : nullptr);
    if (!c.listing) {
        cannot_open(name);
        return;
    }
    if (s.dumps.dump_mode) {
        // Lent, not given: the Content still owns both arrays and frees them in release().
        info.f_dir = c.listing;
        info.f_dirinos = c.inodes;
        info.f_dirlen = static_cast<int>(c.length);
        info.f_dirents = c.count;
    }
}

// A child name: the directory's name, a '/', the entry.
class ChildName {
public:
    // The 2 extra bytes hold the '/' and the final NUL. As set() refuses totals above
    // MAX_NAME_LEN, its copy always fits.
    ChildName(const char* dir, uint32_t len) : buf_(static_cast<char*>(alloc_or_die(len + MAX_NAME_LEN + 2, "child name"))) {
        std::memcpy(buf_, dir, len);
        base_ = len;
        // "a/b" becomes "a/b/", while "/" stays as it is and does not turn into "//".
        if (len > 0 && dir[len - 1] != '/') buf_[base_++] = '/';
        buf_[base_] = '\0';
    }
    ~ChildName() { std::free(buf_); }
    ChildName(const ChildName&) = delete;
    ChildName& operator=(const ChildName&) = delete;

    // The name of the entry with "./" taken off, or null when too long.
    char* set(const char* entry) {
        size_t elen = std::strlen(entry);
        size_t total = base_ + elen;
        if (total > MAX_NAME_LEN) {
            // Cuts off the previous child's name, so that the message shows the directory followed
            // by this entry.
            buf_[base_] = '\0';
            report_problem(ErrorCondition::NAMETOOLONG, entry, -1, "%s%s: Name too long (%d > %d).\n", buf_, entry,
                           static_cast<int>(total), static_cast<int>(MAX_NAME_LEN));
            return nullptr;
        }
        // Overwrites the previous child, so a returned name holds only until the next call.
        std::memcpy(buf_ + base_, entry, elen + 1);
        return const_cast<char*>(strip_dot_slash(buf_));
    }

private:
    char* buf_;
    size_t base_;
};

void dump_child(char* child, const DirNode& node) {
    FileInfo info{};
    if (!get_info(child, info)) {
        report_problem(ErrorCondition::STAT, child, errno, "Cannot stat '%s'.\n", child);
        return;
    }
    create_entry(child, child, static_cast<uint32_t>(std::strlen(child)), info, &node);
}

void walk_listing(const char* listing, ChildName& child, const DirNode& node) {
    // An entry is one leading byte, the name and a NUL; a zero leading byte ends the list. For
    // "abc" the step is 3 + 2 = 5 bytes.
    for (const char* e = listing; *e && !interrupt_count; e += std::strlen(e + 1) + 2) {
        if (char* name = child.set(e + 1)) dump_child(name, node);
    }
}

// Reading a directory moves its access time as reading a file does. Its
// modification time is left as it is: content may have changed meanwhile.
void put_back_atime(const char* sname, const FileInfo& info) {
    struct timespec ts[2] = {{info.f_atime.sec, info.f_atime.nsec}, {0, UTIME_OMIT}};
    if (utimensat(AT_FDCWD, sname, ts, AT_SYMLINK_NOFOLLOW) != 0)
        report_problem(ErrorCondition::SETTIME, sname, errno, "Can't set time on '%s'.\n", sname);
}

bool is_dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

// A directory child while no descriptor is left: the stream is closed
// for the recursion and found again at its position afterwards.
bool recurse_closed(Content& c, const char* sname, const char* name, char* child, const DirNode& node) {
    // Taken after the child was read, so the position is that of the entry behind it and the walk
    // resumes there.
    long pos = telldir(c.stream);
    if (pos < 0) {
        report_problem(ErrorCondition::OPEN, name, errno, "WARNING: telldir does not work on '%s'.\n", name);
        return false;
    }
    closedir(c.stream);
    c.stream = nullptr;
    dump_child(child, node);
    c.stream = opendir(sname);
    if (!c.stream) {
        cannot_open(name);
        return false;
    }
    seekdir(c.stream, pos);
    // Reading on from a wrong position could repeat or skip entries, so the walk of this directory
    // ends here. The stream stays open for release() to close.
    if (telldir(c.stream) != pos) {
        report_problem(ErrorCondition::OPEN, name, -1, "WARNING: seekdir does not work on '%s'.\n", name);
        return false;
    }
    return true;
}

void walk_stream(Content& c, const char* sname, const char* name, ChildName& child, const DirNode& node) {
    while (!interrupt_count) {
        errno = 0;
        const dirent* d = readdir(c.stream);
        if (!d) break;
        // Following these two would lead back into the directory itself or up to its parent.
        if (is_dot_or_dotdot(d->d_name)) continue;
        char* cname = child.set(d->d_name);
        if (!cname) continue;
        bool dir = d->d_type == DT_DIR;
        // Some file systems give no type with the entry. lstat keeps a symbolic link to a
        // directory from counting as one.
        if (d->d_type == DT_UNKNOWN) {
            struct stat st;
            dir = lstat(cname, &st) == 0 && S_ISDIR(st.st_mode);
        }
        // Each create_dir in progress holds one unit of the budget. At zero the parent's stream
        // must be closed before the child opens its own; other children need no stream and take
        // the plain path.
        if (dir && g_budget <= 0) {
            if (!recurse_closed(c, sname, name, cname, node)) return;
            continue;
        }
        dump_child(cname, node);
    }
}

bool named(const char* base, const char* what) { return std::strcmp(base, what) == 0; }

bool has_regular_file(const char* dir, const char* entry) {
    std::string path = std::string(dir) + "/" + entry;
    struct stat st;
    // lstat does not follow links, so a symbolic link with a marker's name does not count.
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// -F level 3: the directory and its marker file, nothing else of it.
void dump_without_content(const char* sname, char* name, uint32_t namelen, FileInfo& info, const char* marker) {
    CreateState& st = create_state();
    CreateState saved = st;
    // Level 0 keeps the marker test in excluded_by_F from matching this directory again, and
    // no_descend makes create_dir leave out the children.
    st.exclude_level = 0;
    st.no_descend = 1;
    std::string path = std::string(sname) + "/" + marker;
    // The marker keeps the place a child would have: before the directory's header with dirmode,
    // after it without.
    if (settings().creation.dirmode) create(path.c_str(), false);
    create_entry(const_cast<char*>(sname), name, namelen, info, nullptr);
    if (!settings().creation.dirmode) create(path.c_str(), false);
    st = saved;
}

}  // namespace

bool excluded_by_F(const char* sname, const char* name, uint32_t namelen, FileInfo& info) {
    int level = create_state().exclude_level;
    const char* slash = std::strrchr(name, '/');
    // "src/main.o" gives "main.o"; a name without a slash is its own base.
    const char* base = slash && slash[1] ? slash + 1 : name;
    size_t blen = std::strlen(base);
    bool dir = info.f_filetype == F_DIR;
    // Levels 3 and 4 let directories with these names through.
    if (dir && (level <= 2 || level >= 5) && (named(base, "SCCS") || named(base, "RCS"))) return false;
    if (level >= 2) {
        if (dir && named(base, "OBJ")) return false;
        // Applies to objects of all types, directories too. The length test keeps a file named
        // just ".o".
        if (blen > 2 && std::strcmp(base + blen - 2, ".o") == 0) return false;
        if (info.f_filetype == F_FILE && (named(base, "core") || named(base, "errs") || named(base, "a.out")))
            return false;
    }
    if (level >= 3 && dir) {
        const char* marker = has_regular_file(sname, ".mirror")    ? ".mirror"
                             : has_regular_file(sname, ".exclude") ? ".exclude"
                                                                   : nullptr;
        if (marker) {
            // At level 3 the directory and its marker are written here; from level 4 on nothing
            // is. Both cases return false, so the caller must not dump the directory itself.
            if (level == 3) dump_without_content(sname, const_cast<char*>(name), namelen, info, marker);
            return false;
        }
    }
    return true;
}

void create_dir(char* sname, char* name, uint32_t, FileInfo& info, TCB* tcb, const DirNode* parent) {
    const Settings& s = settings();
    if (!g_budget_set) {
        g_budget += sysconf(_SC_OPEN_MAX);
        g_budget_set = true;
    }
    if (s.selection.nodump && has_nodump_flag(info)) return;
    info.f_dir = nullptr;
    info.f_dirinos = nullptr;
    info.f_dirlen = 0;
    info.f_dirents = 0;
    int take = take_file(name, info);
    // Without match_tree an unselected directory is still walked, since names below it may match;
    // only its own header is left out.
    if (take < 0 && s.selection.match_tree) return;
    bool header = take == 1;
    bool other_device = s.selection.xdev && static_cast<int64_t>(info.f_dev) != current_device();
    Content content;
    // Dump mode needs the listing for the header even when there is no descent. A directory on
    // another device is not read, but can still get its header.
    if ((!create_state().no_descend || s.dumps.dump_mode) && !other_device) read_content(sname, name, info, content);
    // Counts this level for the whole recursion below, so a return from here on must give the unit
    // back.
    g_budget--;
    if (!s.selection.no_directories) {
        if (declined(info)) {
            content.release();
            g_budget++;
            return;
        }
        if (header && !s.creation.dirmode) put_header(info, *tcb);
    }
    if (content.open() && !seen_above(info, parent) && !create_state().no_descend && !other_device) {
        DirNode node{parent, info.f_dev, info.f_ino};
        // Children are found below the path that opened the directory; their
        // archive names are derived (and substituted) each on its own.
        ChildName child(sname, static_cast<uint32_t>(std::strlen(sname)));
        if (content.stream) walk_stream(content, sname, sname, child, node);
        else walk_listing(content.listing, child, node);
    }
    if (!s.selection.no_directories && s.creation.dirmode && header) {
        // The children's attributes took the place of the directory's own.
        collect_attributes(info, s.metadata);
        put_header(info, *tcb);
    }
    // Must be noted before release() clears the pointers. It is false too when walk_stream could
    // not reopen its stream.
    bool was_read = content.open();
    content.release();
    if (was_read && s.creation.reset_atime) put_back_atime(sname, info);
    g_budget++;
}

}  // namespace trov
