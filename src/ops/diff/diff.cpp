/*
 * Compares archive members with the objects of the same name on disk. diff reads the headers,
 * settles the options in force from the first one, and passes selected members to diff_entry. That
 * looks up the disk object, collects one bit per kind of difference from the compare functions,
 * and reports a non-zero result once. A member's data must be consumed before the next header is
 * read, either by compare_data or by void_file, so every path through diff_entry ends in one of
 * the two.
 */
#include "ops/diff/diff.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errctl.h"
#include "base/messages.h"
#include "base/settings.h"
#include "find/find.h"
#include "formats/filetypes.h"
#include "formats/header_types.h"
#include "formats/names.h"
#include "formats/props.h"
#include "formats/tar/tcb.h"
#include "fs/acls.h"
#include "fs/fflags.h"
#include "fs/metadata.h"
#include "fs/xattrs.h"
#include "io/buffer.h"
#include "ops/diff/diff_attrs.h"
#include "ops/diff/diffopts.h"
#include "ops/extract/extract.h"
#include "ops/list/list.h"
#include "select/selection.h"
#include "stream/data_loop.h"
#include "stream/header_stream.h"

namespace trov {
namespace {

// Size of the owner name fields of a tar header.
constexpr uint32_t TCB_NAME_FIELD = 32;

// The comparisons in force: diffopts= less what the format cannot carry.
uint32_t g_opts = 0;

// What is on disk under the member's name, with the names archiving would
// give it.
struct DiskObject {
    FileInfo info{};
    // look_up points info's name fields at these arrays, so a copy of the struct would still refer
    // to the original's buffers. The extra byte holds the terminating null.
    char lname[MAX_NAME_LEN + 1] = "";
    char uname[TCB_NAME_FIELD + 1] = "";
    char gname[TCB_NAME_FIELD + 1] = "";
    bool lname_read = false;
};

// f_xftype tells how the archive stored the member, so this fits members only. The two tests below
// use the file type and work for the disk object as well.
bool is_hardlink(const FileInfo& info) { return info.f_xftype == XT_LINK; }
bool is_symlink(const FileInfo& info) { return info.f_filetype == F_SLINK; }
bool is_device(const FileInfo& info) { return S_ISCHR(info.f_type) || S_ISBLK(info.f_type); }

// Owner name fields may fill their whole width without a terminating null, so lengths are bounded.
// "root" in a 32-byte field equals "root" in a longer one.
bool same_bounded(const char* a, uint32_t alen, const char* b, uint32_t blen) {
    std::size_t na = strnlen(a, alen), nb = strnlen(b, blen);
    return na == nb && std::memcmp(a, b, na) == 0;
}

// On false, errno still has to describe the failure, as diff_entry reports it.
bool look_up(const char* name, DiskObject& disk) {
    const Settings& s = settings();
    bool full = s.metadata.acl || s.metadata.xattr;
    if (!(full ? get_info(name, disk.info) : get_info_plain(name, disk.info))) return false;
    disk.info.f_lname = disk.lname;
    // The lookup leaves attributes to creation, which asks for them only
    // where its own format can write them; here any member may carry them.
    if (s.metadata.xattr) get_xattrs(name, disk.info);
    if (s.metadata.acl) get_acls(name, disk.info);
    if (s.metadata.xfflags) get_fflags(name, disk.info);
    // With numeric ids the disk names stay unset, and compare_ids then skips the owner and group
    // name comparisons.
    if (s.metadata.numeric) return true;
    if (uid_to_name(disk.uname, TCB_NAME_FIELD, disk.info.f_uid)) {
        disk.info.f_uname = disk.uname;
        disk.info.f_umaxlen = TCB_NAME_FIELD;
    }
    if (gid_to_name(disk.gname, TCB_NAME_FIELD, disk.info.f_gid)) {
        disk.info.f_gname = disk.gname;
        disk.info.f_gmaxlen = TCB_NAME_FIELD;
    }
    return true;
}

// In cpio an unlinked file says 1; a link count the archive lacks is not
// compared.
void normalise_links(FileInfo& member, FileInfo& disk) {
    // A cpio member with count 1 becomes 0, and the disk's count is cleared with it: 1 against 3
    // on disk is no difference, while 2 against 3 still is.
    if ((props().pr_flags & PR_CPIO) && member.f_nlink < 2) member.f_nlink = 0;
    if (member.f_nlink == 0) disk.f_nlink = 0;
}

bool type_differs(const FileInfo& m, const FileInfo& d) {
    // Outside the H_TROV format a hard link member is not held to the type of the disk object.
    if (is_hardlink(m) && props_type() != H_TROV) return false;
    if (m.f_xftype == XT_META && d.f_filetype == F_FILE) return false;
    // F_SPECIAL takes in more than one kind of object, so two of them must also agree in f_type.
    bool differs = m.f_filetype != d.f_filetype || (m.f_filetype == F_SPECIAL && m.f_type != d.f_type);
    if (differs && settings().diagnostics.debug)
        print_message("%s: different filetype  %llo != %llo\n", m.f_name, static_cast<unsigned long long>(m.f_type),
                      static_cast<unsigned long long>(d.f_type));
    return differs;
}

uint32_t compare_ids(const FileInfo& m, const FileInfo& d, uint32_t opts) {
    uint32_t found = 0;
    // Only the permission, set-id and sticky bits count; the file type bits are left to D_TYPE.
    // The member's mode is first adjusted by its access ACL.
    if ((opts & D_PERM) && (mode_under_acl(m.f_mode, m.f_acl_access) & 07777) != (d.f_mode & 07777)) found |= D_PERM;
    if ((opts & D_NLINK) && m.f_nlink != 0 && m.f_nlink != d.f_nlink) found |= D_NLINK;
    if ((opts & D_UID) && m.f_uid != d.f_uid) found |= D_UID;
    if ((opts & D_GID) && m.f_gid != d.f_gid) found |= D_GID;
    if ((opts & D_UNAME) && m.f_uname && d.f_uname && !same_bounded(m.f_uname, m.f_umaxlen, d.f_uname, d.f_umaxlen))
        found |= D_UNAME;
    if ((opts & D_GNAME) && m.f_gname && d.f_gname && !same_bounded(m.f_gname, m.f_gmaxlen, d.f_gname, d.f_gmaxlen))
        found |= D_GNAME;
    if ((opts & D_TYPE) && type_differs(m, d)) found |= D_TYPE;
    return found;
}

uint32_t compare_times(const FileInfo& m, const FileInfo& d, uint32_t opts) {
    uint32_t found = 0;
    // Times are compared in whole seconds, and a member marked as lacking this time is not
    // compared.
    if ((opts & D_ATIME) && !(m.f_flags & F_NO_ATIME) && m.f_atime.sec != d.f_atime.sec) found |= D_ATIME;
    // A symbolic link's own modification time counts only when D_LMTIME is set besides D_MTIME.
    bool mtime_wanted = !is_symlink(d) || (opts & D_LMTIME);
    if ((opts & D_MTIME) && mtime_wanted && m.f_mtime.sec != d.f_mtime.sec) found |= D_MTIME;
    if ((opts & D_CTIME) && !(m.f_flags & F_NO_CTIME) && m.f_ctime.sec != d.f_ctime.sec) found |= D_CTIME;
    // Directory contents can be compared only if the member brought a list of names and the disk
    // object is a directory too.
    bool listed_dir = m.f_filetype == F_DIR && m.f_dir && d.f_filetype == F_DIR;
    if ((opts & D_DIR) && listed_dir && diff_dir_content(settings().derived.list_stream, m)) found |= D_DIR;
    return found;
}

bool not_linked(const FileInfo& m, const FileInfo& d) {
    struct stat st{};
    if (lstat(m.f_lname, &st) != 0) {
        int err = errno;
        report_problem(ErrorCondition::STAT, m.f_lname, err, "Cannot stat '%s'.\n", m.f_lname);
        // With device and inode zeroed, a link target that cannot be examined falls through to the
        // comparison and normally counts as not linked.
        st.st_dev = 0;
        st.st_ino = 0;
    }
    if (static_cast<uint32_t>(st.st_dev) == d.f_dev && st.st_ino == d.f_ino) return false;
    const Settings& s = settings();
    if (s.diagnostics.debug || s.diagnostics.verbose) print_message("%s: not linked to %s\n", m.f_name, m.f_lname);
    return true;
}

uint32_t compare_links(const FileInfo& m, DiskObject& disk, uint32_t opts) {
    uint32_t found = 0;
    FileInfo& d = disk.info;
    if ((opts & D_HLINK) && is_hardlink(m) && not_linked(m, d)) found |= D_HLINK;
    // The verbose listing prints the disk object as well, so its link target is read even when no
    // link comparison was asked for.
    bool wanted = (opts & (D_SLINK | D_SLPATH)) || settings().diagnostics.verbose;
    if (!wanted || !is_symlink(d)) return found;
    // readlink adds no terminating null. The limit leaves room for the one stored below, and a
    // longer target is cut at MAX_NAME_LEN.
    ssize_t n = readlink(m.f_name, disk.lname, MAX_NAME_LEN);
    if (n < 0) {
        int err = errno;
        report_problem(ErrorCondition::READLINK, m.f_name, err, "Cannot read link '%s'.\n", m.f_name);
        return found;
    }
    disk.lname[n] = '\0';
    // A member that is no symbolic link has no target to compare; the mismatch itself belongs to
    // D_TYPE.
    if (m.f_xftype != XT_SLINK) return found;
    // D_SLINK asks whether both lead to the same place, D_SLPATH whether the text is identical.
    // "./a//b" against "a/b" passes the first and fails the second.
    if ((opts & D_SLINK) && !same_link_target(m.f_lname, disk.lname)) found |= D_SLINK;
    if ((opts & D_SLPATH) && std::strcmp(m.f_lname, disk.lname) != 0) found |= D_SLPATH;
    return found;
}

uint32_t compare_sparse(const FileInfo& m, const FileInfo& d, uint32_t opts) {
    bool member_sparse = m.f_xftype == XT_SPARSE || (m.f_flags & F_SPARSE);
    // A hard link carries no data: its target's member says how it was stored.
    if (!(opts & D_SPARS) || is_hardlink(m) || member_sparse == ((d.f_flags & F_SPARSE) != 0)) return 0;
    const Settings& s = settings();
    // The message names the side that is not sparse: a sparse member means the target on disk is
    // not, and the other way round.
    if (s.diagnostics.debug || s.diagnostics.verbose)
        print_message("%s: %s not sparse\n", m.f_name, member_sparse ? "target" : "source");
    return D_SPARS;
}

// A cpio member of a linked file may leave the data to another of its
// names (asc and crc always, odc and bin as trov writes them).
bool data_with_other_name(const FileInfo& m) {
    return (props().pr_flags & PR_CPIO) && m.f_nlink > 1 && m.f_filetype == F_FILE && m.f_rsize == 0;
}

uint32_t compare_devices(const FileInfo& m, const FileInfo& d, uint32_t opts) {
    uint32_t found = 0;
    bool both_files = m.f_filetype == F_FILE && d.f_filetype == F_FILE;
    // Hard links and cpio members whose data lies with another name may state a size of 0, which
    // says nothing about the file.
    if ((opts & D_SIZE) && !is_hardlink(m) && !data_with_other_name(m) && both_files && m.f_size != d.f_size) found |= D_SIZE;
    if ((opts & D_RDEV) && is_device(m) && is_device(d) && m.f_rdev != d.f_rdev) found |= D_RDEV;
    return found;
}

// Only the 'x' extended headers hold attributes: a member of another
// format says nothing about them unless it brought some.
bool may_carry(bool brought) {
    const Props& p = props();
    return brought || ((p.pr_flags & PR_XHDR) && p.pr_xc == 'x');
}

uint32_t compare_attributes(const FileInfo& m, const FileInfo& d, uint32_t opts) {
    const Settings& s = settings();
    uint32_t found = 0;
    // look_up fetched the disk's ACLs only under this same setting. Without the test, a member
    // with ACLs would be compared with a disk record that was never filled. The attributes and
    // file flags below follow the same pattern.
    if ((opts & D_ACL) && s.metadata.acl && may_carry(m.f_acl_access || m.f_acl_default) && acls_differ(m, d))
        found |= D_ACL;
    if ((opts & D_XATTR) && s.metadata.xattr && may_carry(m.f_xattr) && xattrs_differ(m.f_xattr, d.f_xattr))
        found |= D_XATTR;
    // The file system's own flags (extents ...) have no name to archive.
    uint32_t named = settable_fflags();
    if ((opts & D_FFLAGS) && s.metadata.xfflags && may_carry(m.f_xflags & XF_FFLAGS) &&
        (m.f_fflags & named) != (d.f_fflags & named))
        found |= D_FFLAGS;
    return found;
}

// The content, last because it consumes the member's data; *consumed
// tells the caller.
uint32_t compare_data(FileInfo& m, const FileInfo& d, uint32_t opts, bool* consumed) {
    if (!(opts & D_DATA) || m.f_xftype == XT_META) return 0;
    // A link member that does carry data goes on to the comparison; only one with nothing stored
    // is passed over.
    if ((is_hardlink(m) || data_with_other_name(m)) && m.f_rsize == 0) return 0;
    if (m.f_filetype != F_FILE || d.f_filetype != F_FILE) return 0;
    // Unequal sizes settle the matter without reading. The data is still in the archive then, so
    // consumed stays false and diff_entry skips it.
    if (m.f_size != d.f_size) return D_DATA;
    if (m.f_size <= 0) return 0;
    *consumed = true;
    if (m.f_xftype == XT_SPARSE) return diff_sparse_data(m) ? 0 : D_DATA;
    return diff_data(m) ? 0 : D_DATA;
}

// Counts reported members, not single differences: one with both mode and size changed adds 1.
int g_differences = 0;

void report_difference(FileInfo& member, FileInfo& disk, uint32_t found) {
    const Settings& s = settings();
    // A hidden difference is neither counted nor printed.
    if (errhidden(ErrorCondition::DIFF, member.f_name)) return;
    g_differences++;
    FILE* out = s.derived.list_stream;
    if (s.diagnostics.tpath) {
        std::fprintf(out, "%s\n", member.f_name);
    } else {
        std::fprintf(out, "%s: ", member.f_name);
        print_diffopts(out, "different ", found);
    }
    if (s.diagnostics.verbose) {
        print_member_line(member, out);
        print_member_line(disk, out);
    }
    // Comes after the count and the output, so both are complete whatever it decides about going
    // on.
    error_abort(ErrorCondition::DIFF, member.f_name, true);
}

}  // namespace

int differences_reported() { return g_differences; }

// Identical text matches at once. If both targets can be examined, device and inode decide;
// otherwise the texts are compared, ignoring leading "./" and repeated slashes.
bool same_link_target(const char* archived, const char* disk) {
    if (std::strcmp(archived, disk) == 0) return true;
    // An absolute target and a relative one never match, even where they would reach the same
    // object.
    if (archived[0] != disk[0] && (archived[0] == '/' || disk[0] == '/')) return false;
    struct stat a{}, b{};
    if (stat(archived, &a) == 0 && stat(disk, &b) == 0) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    // Strips repeated prefixes: ".//./a" becomes "./a" and then "a".
    auto skip_dots = [](const char* p) {
        while (p[0] == '.' && p[1] == '/') {
            p++;
            while (*p == '/') p++;
        }
        return p;
    };
    const char* p = skip_dots(archived);
    const char* q = skip_dots(disk);
    for (;;) {
        if (*p != *q) return false;
        if (*p == '\0') return true;
        // After a matching slash, further slashes are skipped on both sides, so "a//b" equals
        // "a/b". A "./" in the middle is not removed, and "a/" still differs from "a".
        bool slash = *p == '/';
        p++;
        q++;
        if (!slash) continue;
        while (*p == '/') p++;
        while (*q == '/') q++;
    }
}

void diff_entry(FileInfo& info) {
    const Settings& s = settings();
    // Must precede the lookup, so that the name examined on disk is the relative one.
    if (!s.extraction.abs_path && info.f_name[0] == '/') strip_leading_slashes(info);
    // A volume header has no counterpart on disk to compare.
    if (info.f_xftype == XT_VOLHDR) {
        void_file(info);
        return;
    }
    static DiskObject disk;
    // The buffers are static and keep the last member's names. A fresh record drops the pointers
    // to them, so an owner name not found this time is not compared with an old one.
    disk.info = FileInfo{};
    if (!look_up(info.f_name, disk)) {
        int err = errno;
        report_problem(ErrorCondition::STAT, info.f_name, err, "Cannot stat '%s'.\n", info.f_name);
        void_file(info);
        return;
    }
    FileInfo& d = disk.info;
    // Must run before compare_ids, which relies on the adjusted link counts.
    normalise_links(info, d);
    uint32_t opts = g_opts;
    // The bitwise operator runs all five without short-circuiting, in no guaranteed order, so none
    // may depend on another's result. The data comparison stands apart because it moves the
    // archive forward.
    uint32_t found = compare_ids(info, d, opts) | compare_times(info, d, opts) | compare_links(info, disk, opts) |
                     compare_sparse(info, d, opts) | compare_devices(info, d, opts);
    bool consumed = false;
    found |= compare_data(info, d, opts, &consumed);
    found |= compare_attributes(info, d, opts);
    if (found) report_difference(info, d, found);
    if (!consumed) void_file(info);
}

void diff() {
    static MemberBuffers buffers;
    TCB& tcb = buffers.tcb;
    FileInfo info = member_info(buffers);
    // The first header is read before the options are worked out, since the format's properties
    // decide which comparisons are masked off. An archive without a header ends here.
    if (get_tcb(tcb) < 0) return;
    const Settings& s = settings();
    g_opts = s.operation.diffopts & ~props().pr_diffmask;
    if (!s.diagnostics.no_statistics) print_diffopts(stderr, "diffopts=", g_opts);
    do {
        if (tcb_to_info(tcb, info) != 0) break;
        if (s.diagnostics.block_number) set_member_block(block_number());
        // Members that are unusable, not found or not selected still have their data skipped,
        // which keeps the loop at a header.
        if (!unusable_name(info) && find_member(info) && member_selected(info.f_name)) diff_entry(info);
        else void_file(info);
    } while (get_tcb(tcb) >= 0);
}

}  // namespace trov
