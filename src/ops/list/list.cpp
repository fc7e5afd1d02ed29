/*
 * Walks an archive header by header and prints a line for each member that passes the filters, and
 * formats the member lines that other operations print too. list_archive decodes each header into
 * one FileInfo, look_at_member filters and renames it, and print_member_line or, for the
 * newest-member options, save_newest receives the result. The FileInfo points into buffers that
 * the next header overwrites, so whatever must outlive one round of the loop is copied into
 * Newest. The block number shown before a line is shared state, set before the member is printed.
 */
#include "ops/list/list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/messages.h"
#include "base/settings.h"
#include "find/find.h"
#include "stream/data_loop.h"
#include "formats/filetypes.h"
#include "stream/header_stream.h"
#include "formats/props.h"
#include "formats/tar/tcb.h"
#include "formats/tar/tcb_to_info.h"
#include "io/buffer.h"
#include "select/selection.h"
#include "select/substitution.h"

namespace trov {
namespace {

// Stays in force until the next set_member_block, so the caller sets it before printing each
// member's line.
int64_t g_member_block = 0;

// The newest member seen so far with -newest / -newest-file.
struct Newest {
    // False until the first candidate is stored; is_newer then accepts without comparing, and
    // print_newest prints nothing.
    bool saved = false;
    FileInfo info{};
    TCB tcb{};
    // save_newest aims the string pointers of info at these four arrays, so a plain copy of a
    // Newest would still point into the original.
    char name[MAX_NAME_LEN + 1] = "";
    char lname[MAX_NAME_LEN + 1] = "";
    char uname[MAX_NAME_LEN + 1] = "";
    char gname[MAX_NAME_LEN + 1] = "";
};

// Owner names may point into buffers the next member reuses.
const char* keep_owner(const char* from, uint32_t len, char* to, std::size_t size) {
    // Null is passed on, so that owner_text later falls back to the numeric id.
    if (!from) return nullptr;
    std::size_t n = std::min<std::size_t>(len, size - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
    return to;
}

// Update and append write members just as create does, so all three share the "a " prefix and the
// directory slash.
bool creating() {
    const Settings& s = settings();
    return s.operation.create || s.operation.update || s.operation.replace;
}

const char* action_prefix() {
    if (creating()) return "a ";
    if (settings().operation.extract) return "x ";
    return "";
}

// Only lines printed while creating get the slash, and a name that already ends in one is left
// alone: "dir" gives "dir/", "dir/" stays as it is.
const char* dir_slash(const FileInfo& info) {
    if (!creating() || info.f_filetype != F_DIR || settings().creation.no_dirslash || !info.f_name) return "";
    std::size_t n = std::strlen(info.f_name);
    return (n > 0 && info.f_name[n - 1] == '/') ? "" : "/";
}

const char* link_word() { return settings().diagnostics.pax_ls ? "==" : "link to"; }

// Fills in a missing or bad type from the mode and stores it in info, so print_link_suffix, which
// runs later for the same line, sees the repaired value. A hard link shows the letter of f_rxftype
// instead of its own.
char type_char(FileInfo& info) {
    if (info.f_xftype == XT_NONE || info.f_xftype == XT_BAD) {
        info.f_xftype = mode_to_xftype(info.f_type);
        unsigned char tf = static_cast<unsigned char>(info.f_typeflag);
        warn_code(-1, "\aXXXXX xftype == 0 (typeflag = '%c' 0x%02X)\n", tf, tf);
    }
    return xftype_letter(info.f_xftype == XT_LINK ? info.f_rxftype : info.f_xftype);
}

// With both options set, the access time wins over the change time.
const FileTime& shown_time(const FileInfo& info) {
    const Settings& s = settings();
    if (s.creation.reset_atime) return info.f_atime;
    if (s.selection.ctime) return info.f_ctime;
    return info.f_mtime;
}

// A special file has no useful size, so its device numbers take the place: two fields of three and
// a blank fill the same seven columns as a size.
void print_size(FILE* out, const FileInfo& info) {
    if (info.f_filetype == F_SPECIAL)
        std::fprintf(out, "%3lu %3lu", static_cast<unsigned long>(info.f_rdevmaj),
                     static_cast<unsigned long>(info.f_rdevmin));
    else
        std::fprintf(out, "%7llu", static_cast<unsigned long long>(info.f_size));
}

struct Owner {
    char uid[32];
    char gid[32];
    const char* user;
    int ulen;
    const char* group;
    int glen;
};

// The archive's name, or the number when names are not used or absent.
void owner_text(const char* name, size_t maxlen, uint64_t id, char (&buf)[32], const char*& text, int& len) {
    // The length becomes a printf precision, so a name is read for at most maxlen bytes and needs
    // no terminator. Ten digits hold any 32-bit id.
    if (settings().metadata.numeric || !name) {
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(id));
        text = buf;
        len = 10;
    } else {
        text = name;
        len = static_cast<int>(maxlen);
    }
}

Owner owner_of(const FileInfo& info) {
    Owner o{};
    owner_text(info.f_uname, info.f_umaxlen, info.f_uid, o.uid, o.user, o.ulen);
    owner_text(info.f_gname, info.f_gmaxlen, info.f_gid, o.gid, o.group, o.glen);
    return o;
}

// Two layouts share the same pieces: the default puts the size first and joins the owners with a
// slash, while the pax_ls one follows ls, with the size after the owners. Offsets 4 and 20 cut
// time_text's fixed columns: from "Thu Jan  1 00:00:00 1970" they take "Jan  1 00:00" and "1970".
void print_verbose_fields(FILE* out, FileInfo& info) {
    const Settings& s = settings();
    char when[32];
    time_text(shown_time(info).sec, when);
    Owner o = owner_of(info);
    char mode[16];
    format_mode(info, mode, info.f_mode);
    char links[32] = "";
    if (s.diagnostics.pax_ls || info.f_nlink != 0) {
        unsigned long long n = info.f_nlink;
        // A hard link implies at least two names, so an absent count is shown as 2.
        if (s.diagnostics.pax_ls && n == 0 && info.f_xftype == XT_LINK) n = 2;
        std::snprintf(links, sizeof links, " %2llu", n);
    }
    char type = type_char(info);
    if (!s.diagnostics.pax_ls) {
        print_size(out, info);
        std::fprintf(out, " %c%s%s %3.*s/%-3.*s %.12s %4.4s ", type, mode, links, o.ulen, o.user, o.glen, o.group,
                     when + 4, when + 20);
        return;
    }
    std::fprintf(out, "%c%s%s %-8.*s %-8.*s ", type, mode, links, o.ulen, o.user, o.glen, o.group);
    print_size(out, info);
    int64_t t = shown_time(info).sec;
    // As ls does, a time older than six months or more than 60 seconds ahead shows its year in
    // place of the clock.
    if (t < s.derived.six_months_ago || t > s.derived.now_plus_60)
        std::fprintf(out, " %.6s  %4.4s ", when + 4, when + 20);
    else
        std::fprintf(out, " %.12s ", when + 4);
}

void print_link_suffix(FILE* out, const FileInfo& info) {
    if (info.f_xftype == XT_LINK) {
        if (info.f_filetype == F_DIR) std::fputs(" directory", out);
        std::fprintf(out, " %s %s", link_word(), info.f_lname);
    } else if (info.f_xftype == XT_SLINK) {
        std::fprintf(out, " -> %s", info.f_lname);
    } else if (info.f_xftype == XT_VOLHDR) {
        std::fputs(" --Volume Header--", out);
    } else if (info.f_xftype == XT_MULTIVOL) {
        std::fprintf(out, " --Continued at byte %lld--", static_cast<long long>(info.f_contoffset));
    }
}

void print_block_prefix(FILE* out) {
    if (settings().diagnostics.block_number) std::fprintf(out, "block %9lld: ", static_cast<long long>(g_member_block));
}

// Equal seconds are decided by nanoseconds only when both members carry XF_MTIME: 100.5 s with the
// flag does not replace a saved 100 s without it. On a tie the member seen first stays.
bool is_newer(const FileInfo& info, const Newest& newest) {
    if (settings().diagnostics.newest_file && info.f_filetype != F_FILE) return false;
    if (!newest.saved) return true;
    const FileTime& a = info.f_mtime;
    const FileTime& b = newest.info.f_mtime;
    if (a.sec != b.sec) return a.sec > b.sec;
    return (info.f_xflags & XF_MTIME) && (newest.info.f_xflags & XF_MTIME) && a.nsec > b.nsec;
}

// Copying info alone would leave its pointers in buffers the next member reuses, so the header
// block and strings are copied as well and each pointer is redirected to its copy.
void save_newest(const FileInfo& info, const TCB& tcb, Newest& newest) {
    newest.info = info;
    std::memcpy(newest.tcb.t_block, tcb.t_block, TCB_SIZE);
    std::snprintf(newest.name, sizeof newest.name, "%s", info.f_name);
    std::snprintf(newest.lname, sizeof newest.lname, "%s", info.f_lname);
    newest.info.f_name = newest.name;
    newest.info.f_lname = newest.lname;
    newest.info.f_uname = keep_owner(info.f_uname, info.f_umaxlen, newest.uname, sizeof newest.uname);
    newest.info.f_gname = keep_owner(info.f_gname, info.f_gmaxlen, newest.gname, sizeof newest.gname);
    newest.info.f_tcb = &newest.tcb;
    newest.saved = true;
}

void print_newest(Newest& newest) {
    if (!newest.saved || (props().pr_flags & PR_CPIO)) return;
    // Decoding the saved block again would lose what its extended header
    // gave: times, sizes, owners.
    print_member_line(newest.info);
}

bool wants_newest() {
    const Settings& s = settings();
    return s.diagnostics.newest || s.diagnostics.newest_file;
}

}  // namespace

void set_member_block(int64_t block) { g_member_block = block; }

void time_text(int64_t sec, char* out) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t t = static_cast<time_t>(sec);
    struct tm tm;
    // The placeholder keeps the same columns as a real time, so callers can cut it at the same
    // offsets.
    if (!localtime_r(&t, &tm)) {
        std::snprintf(out, 32, "%s\n", "??? ??? ?? ??:??:?? ????");
        return;
    }
    char text[96];
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", days[tm.tm_wday % 7],
                  months[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
    // A very long year could exceed the caller's 32 bytes; the text is cut to 31 to leave room for
    // the terminator.
    std::size_t n = std::min<std::size_t>(std::strlen(text), 31);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// Lays down the nine plain letters first, then lets the special bits overwrite the execute
// positions. Lower case means the execute bit is set as well: 04755 gives "rwsr-xr-x", 04644 gives
// "rwSr--r--". Setgid without group execute on anything but a directory shows 'l', so 02644 gives
// "rw-r-lr--".
void format_mode(const FileInfo& info, char* buffer, int mode) {
    static const char bits[] = "rwxrwxrwx";
    for (int i = 0; i < 9; i++) buffer[i] = (mode & (0400 >> i)) ? bits[i] : '-';
    if (mode & 01000) buffer[8] = (mode & 0001) ? 't' : 'T';
    if (mode & 02000) buffer[5] = (mode & 0010) ? 's' : info.f_filetype == F_DIR ? 'S' : 'l';
    if (mode & 04000) buffer[2] = (mode & 0100) ? 's' : 'S';
    int at = 9;
    buffer[at] = ' ';
    buffer[at + 1] = '\0';
    if (info.f_xflags & (XF_ACL_ACCESS | XF_ACL_DEFAULT)) {
        // The first mark replaces the blank. With both marks the text is 11 characters and a
        // terminator, which fills the 12 bytes callers must provide.
        buffer[at++] = '+';
        buffer[at] = '\0';
    }
    if (info.f_xflags & XF_XATTR) {
        buffer[at++] = '@';
        buffer[at] = '\0';
    }
}

// The pieces go out in a fixed order, and the verbose fields come before the link suffix because
// type_char may still correct the member type there.
void print_member_line(FileInfo& info, FILE* out) {
    const Settings& s = settings();
    if (!out) out = s.derived.list_stream;
    print_block_prefix(out);
    std::fputs(action_prefix(), out);
    if (s.diagnostics.prinodes && info.f_ino != 0)
        std::fprintf(out, "%7llu ", static_cast<unsigned long long>(info.f_ino));
    if (s.diagnostics.verbose) print_verbose_fields(out, info);
    std::fprintf(out, "%s%s", info.f_name, dir_slash(info));
    if (!s.diagnostics.tpath) print_link_suffix(out, info);
    std::fputc('\n', out);
}

// Without verbose, out is used as given: null does not select the default stream here.
void show_entry(FileInfo& info, FILE* out) {
    if (settings().diagnostics.verbose) print_member_line(info, out);
    else std::fprintf(out, "%s\n", info.f_name);
}

// Silent unless verbose or interactive. Directories are tested before links, so a linked directory
// is reported as both; the byte count is left for whatever matches no earlier case.
void report_member(FileInfo& info, FILE* out) {
    const Settings& s = settings();
    if (!s.diagnostics.verbose && !s.selection.interactive) return;
    if (!out) out = s.derived.list_stream;
    if (s.diagnostics.verbose > 1) {
        print_member_line(info, out);
        return;
    }
    print_block_prefix(out);
    const char* slash = dir_slash(info);
    if (s.diagnostics.tpath) {
        std::fprintf(out, "%s%s\n", info.f_name, slash);
        return;
    }
    const char* pre = action_prefix();
    if (info.f_filetype == F_DIR) {
        if (info.f_xftype == XT_LINK)
            std::fprintf(out, "%s%s%s directory %s %s\n", pre, info.f_name, slash, link_word(), info.f_lname);
        else
            std::fprintf(out, "%s%s%s directory\n", pre, info.f_name, slash);
    } else if (info.f_xftype == XT_LINK) {
        std::fprintf(out, "%s%s %s %s\n", pre, info.f_name, link_word(), info.f_lname);
    } else if (info.f_xftype == XT_SLINK) {
        std::fprintf(out, "%s%s %s %s\n", pre, info.f_name, s.diagnostics.pax_ls ? "->" : "symbolic link to",
                     info.f_lname);
    } else if (info.f_filetype == F_SPECIAL) {
        std::fprintf(out, "%s%s special\n", pre, info.f_name);
    } else {
        // Blocks come from f_rsize, rounded up: 1025 bytes make 2 full blocks and a started one,
        // so 3.
        std::fprintf(out, "%s%s %lld bytes, %lld tape blocks\n", pre, info.f_name, static_cast<long long>(info.f_size),
                     static_cast<long long>(info.f_rsize / 512 + (info.f_rsize % 512 > 0)));
    }
}

namespace {

// The find conditions see the archived name; substitutions come next, so the later name selection
// works on the rewritten one. Returning early only hides the member, as list_archive still skips
// its data.
void look_at_member(FileInfo& info, TCB& tcb, Newest& newest) {
    // Its name is not the member's: it is not shown under it.
    if (unusable_name(info)) return;
    if (!find_member(info)) return;
    if (!settings().selection.substitutions.empty()) {
        char* storage = info.f_name;
        info.f_namelen = static_cast<uint32_t>(std::strlen(info.f_name));
        if (apply_substitutions(info)) keep_name_in(info, storage);
        // A name rewritten to nothing drops the member from the listing.
        if (info.f_namelen == 0) return;
        // As extraction links it: to the target's rewritten name.
        if (info.f_xftype == XT_LINK) apply_link_substitutions(info);
    }
    if (wants_newest()) {
        // Nothing is printed yet, since a later member may be newer still.
        if (is_newer(info, newest)) save_newest(info, tcb, newest);
    } else if (member_selected(info.f_name)) {
        print_member_line(info);
    }
}

}  // namespace

void list_archive() {
    const Settings& s = settings();
    static MemberBuffers buffers;
    static Newest newest;
    TCB& tcb = buffers.tcb;
    FileInfo info = member_info(buffers);
    if (get_tcb(tcb) < 0) return;
    for (;;) {
        if (tcb_to_info(tcb, info) != 0) break;
        if (s.diagnostics.block_number) set_member_block(block_number());
        if (s.diagnostics.xdebug > 0) dump_info(info);
        look_at_member(info, tcb, newest);
        // Runs for hidden members too: the data must be passed before get_tcb can read the next
        // header.
        void_file(info);
        if (get_tcb(tcb) < 0) break;
    }
    if (wants_newest()) print_newest(newest);
}

}  // namespace trov
