// The extraction loop and the per-member order of decisions.
#include "ops/extract/extract.h"

#include <cstdio>
#include <cstring>

#include "base/errctl.h"
#include "base/messages.h"
#include "base/settings.h"
#include "base/archive_stats.h"
#include "dump/restore_db.h"
#include "find/find.h"
#include "stream/data_loop.h"
#include "formats/filetypes.h"
#include "stream/header_stream.h"
#include "formats/tar/tcb.h"
#include "formats/tar/tcb_to_info.h"
#include "fs/acls.h"
#include "fs/beneath.h"
#include "fs/dirtimes.h"
#include "fs/metadata.h"
#include "fs/xattrs.h"
#include "io/buffer.h"
#include "ops/extract/copies.h"
#include "ops/extract/link_groups.h"
#include "ops/extract/parts.h"
#include "ops/extract/remove.h"
#include "ops/extract/sync_batch.h"
#include "ops/list/list.h"
#include "select/selection.h"
#include "select/substitution.h"

namespace trov {
namespace {

bool is_hardlink(const FileInfo& info) { return info.f_xftype == XT_LINK; }
bool is_symlink(const FileInfo& info) { return info.f_filetype == F_SLINK || info.f_xftype == XT_SLINK; }

// Skips the member's data; false for the caller to return.
bool skip(FileInfo& info) {
    void_file(info);
    return false;
}

// Archive volume labels: shown, and checked against the expected one.
void check_volhdr_name(const FileInfo& info, const char* volhdr) {
    warn_code(-1, "Volhdr: %s\n", info.f_name);
    if (volhdr && std::strcmp(info.f_name, volhdr) != 0)
        fatal_code(EXIT_USAGE, "Volume Header '%s' does not match '%s'.\n", info.f_name, volhdr);
}

// Trace mode (-n): the member is shown and nothing is written.
bool traced(FileInfo& info) {
    if (!settings().operation.trace) return false;
    print_member_line(info);
    return true;
}

// A name or hard-link target that leads outside the extraction directory:
// a ".." component (allowed when the user confirms each name with -w), an
// absolute hard-link target, or a symbolic link on the way that leaves the
// tree. -.. trusts the archive.
bool unsafe_name(FileInfo& info) {
    const Settings& s = settings();
    if (s.extraction.allow_dotdot) return false;
    if (!s.selection.interactive && has_dotdot(info.f_name)) return true;
    if (is_hardlink(info) && (info.f_lname[0] == '/' || has_dotdot(info.f_lname))) return true;
    BeneathPath where;
    return resolve_beneath(info.f_name, where) == EXDEV;
}

bool insecure_link(const FileInfo& info) {
    if (!settings().extraction.secure_links || !(is_hardlink(info) || is_symlink(info))) return false;
    return info.f_lname[0] == '/' || has_dotdot(info.f_lname);
}

void remove_first(const FileInfo& info) {
    struct stat st;
    if (lookup_existing(info.f_name, st) == 0) remove_file(settings().extraction, info.f_name, true);
}

// Members whose data create_file writes into a file it opens itself; the
// metadata is applied to that descriptor before it is closed.
bool writes_own_file(const FileInfo& info) {
    if (is_hardlink(info)) return false;
    if (info.f_filetype == F_FILE) return info.f_xftype != XT_META;
    return info.f_xftype == XT_DOOR || info.f_xftype == XT_NONE;
}

bool create_by_type(FileInfo& info) {
    const Settings& s = settings();
    if (info.f_filetype == F_DIR) {
        if (is_hardlink(info)) return link_file(info);
        // Data of a directory (the name list of an incremental dump) makes
        // nothing on disk, made or not.
        bool made = make_dir(info);
        void_file(info);
        return made;
    }
    if (is_hardlink(info)) return link_file(info);
    if (info.f_filetype == F_SLINK) return make_symlink(info);
    if (info.f_filetype == F_FILE) {
        if (info.f_xftype == XT_META) {
            void_file(info);
            return true;
        }
        return create_file(info);
    }
    if (info.f_xftype == XT_DOOR) {
        if (!s.diagnostics.nowarn) warn_code(-1, "WARNING: Extracting door '%s' as plain file.\n", info.f_name);
        return create_file(info);
    }
    if (info.f_xftype == XT_FIFO) return make_fifo(info);
    // A type letter without a meaning (warned about with the header): its
    // data is the member's content, and must be consumed in any case.
    if (info.f_xftype == XT_NONE) return create_file(info);
    return make_special(info);
}

// Extended attributes and ACLs after the owner change (which would clear a
// capability). The parents were just resolved beneath the extraction
// directory; the last component is never followed: lsetxattr, and no ACL
// for a symbolic link. A capability is only restored together with the
// archived owner. What a directory has besides stays: it is merged into,
// while a file is the member's alone; one just created has none besides.
void apply_attributes(const FileInfo& info, bool created = false) {
    const Settings& s = settings();
    bool xattrs = s.metadata.xattr;
    bool acls = s.metadata.acl;
    if ((!xattrs && !acls) || is_hardlink(info)) return;
    struct stat st;
    if (lstat_beneath(info.f_name, st) != 0) return;
    if (xattrs && !created && !S_ISDIR(st.st_mode)) drop_other_xattrs(info.f_name, info.f_xattr);
    if (xattrs) apply_xattrs(info.f_name, info.f_xattr, st.st_uid != info.f_uid || st.st_gid != info.f_gid);
    if (acls && !S_ISLNK(st.st_mode)) apply_acls(info.f_name, info);
}

// The restore database's node of the member being extracted.
RestoreNode* g_restore_node = nullptr;
bool g_restore_started = false;

// Incremental restore brackets each member; a name that would reach the
// database's own files or climb out is refused before the database sees it.
// False: the member is skipped.
bool restore_member(FileInfo& info) {
    g_restore_node = nullptr;
    if (!settings().extraction.restore) return true;
    if (restore_reserved_name(info.f_name)) {
        report_problem(ErrorCondition::SECURITY, info.f_name, -1,
                       "'%s' is a name of the restore database, skipping ...\n", info.f_name);
        return false;
    }
    if (has_dotdot(info.f_name)) {
        report_escape(info);
        return false;
    }
    if (!g_restore_started) {
        g_restore_started = true;
        restore_db_start(incoming_dump_stamp(), info.f_dev);
    }
    keep_restored_parent_times(info.f_name);
    g_restore_node = sym_addrec(info);
    if (info.f_filetype == F_DIR && restore_dump_level() > 0) g_restore_node = sym_dirprepare(info, g_restore_node);
    return true;
}

// What the loop does with one member before it reaches extract_entry.
// False ends the loop.
bool dispatch(FileInfo& info, const char* volhdr) {
    const Settings& s = settings();
    if (s.diagnostics.xdebug > 0) dump_info(info);
    if (s.diagnostics.block_number) set_member_block(block_number());
    if (info.f_xftype == XT_VOLHDR) {
        check_volhdr_name(info, volhdr);
        void_file(info);
        return true;
    }
    // Its name is not the member's: nothing is made under it.
    if (unusable_name(info)) return void_file(info) >= 0;
    if (info.f_flags & F_BAD_META) {
        if (!s.diagnostics.nowarn) warn_code(-1, "WARNING: bad metadata for '%s', skipping...\n", info.f_name);
        return void_file(info) >= 0;
    }
    if (!s.extraction.abs_path && info.f_name[0] == '/') strip_leading_slashes(info);
    // A name the extraction refuses never reaches the expression (and its
    // programs); it is refused later.
    if (find_expression() && !unsafe_name(info) && !find_member(info)) return void_file(info) >= 0;
    if (!restore_member(info)) return void_file(info) >= 0;
    if (extract_linked_member(info)) return true;
    if (extract_entry(info)) linked_member_made(info);
    return true;
}

// A plain regular file that can be created exclusively had nothing in its
// way: the keep rules would have looked at the disk and found nothing to
// keep, so the look is saved. Not taken where a rule needs it for itself.
// No descriptor: the usual way.
NewFile open_if_new(FileInfo& info) {
    const Settings& s = settings();
    if (info.f_xftype != XT_FILE || s.metadata.meta || s.extraction.to_stdout || s.selection.interactive ||
        s.operation.trace || s.extraction.refresh_old_files || s.extraction.remove_first)
        return NewFile{};
    if (unsafe_name(info)) return NewFile{};
    return open_new_file(info);
}

// s=: a rewritten name meets the same rules as one from the archive; true
// when nothing is left of it.
bool renamed_away(FileInfo& info) {
    const Settings& s = settings();
    if (s.selection.substitutions.empty()) return false;
    // The target was extracted under its rewritten name.
    if (is_hardlink(info) && apply_link_substitutions(info) && !s.extraction.abs_path) {
        size_t slashes = std::strspn(info.f_lname, "/");
        info.f_lnamelen -= static_cast<uint32_t>(slashes);
        std::memmove(info.f_lname, info.f_lname + slashes, info.f_lnamelen + 1);
    }
    char* storage = info.f_name;
    info.f_namelen = static_cast<uint32_t>(std::strlen(info.f_name));
    if (!apply_substitutions(info)) return false;
    keep_name_in(info, storage);
    if (info.f_name[0] == '/' && !s.extraction.abs_path) strip_leading_slashes(info);
    if (info.f_namelen != 0) return false;
    if (s.diagnostics.verbose)
        std::fprintf(s.derived.list_stream, "'%s' substitutes to null string, skipping ...\n", name_before_rewrite());
    return true;
}

// -w: false when the user skips the member. A new name is subject to the
// existing-file rule again, and later to the same safety rules.
bool confirmed(FileInfo& info) {
    char* storage = info.f_name;
    RenameAnswer answer = ask_rename(info, show_entry);
    if (answer == RenameAnswer::skip) return false;
    if (answer == RenameAnswer::take) return true;
    keep_name_in(info, storage);
    if (info.f_name[0] == '/' && !settings().extraction.abs_path) strip_leading_slashes(info);
    return info.f_namelen != 0 && !keep_existing(info);
}

// -xdir takes a directory member into a directory that is there, newer or
// not; a newer file in its place is kept as for any other member.
bool dir_in_place(const FileInfo& info) {
    struct stat st;
    return lookup_existing(info.f_name, st) != 0 || S_ISDIR(st.st_mode);
}

// Steps before the creation that may keep the member from being
// extracted; true when it is refused (its data is consumed).
bool refused(FileInfo& info) {
    const Settings& s = settings();
    // Data for standard output replaces nothing on disk, so nothing there holds it back.
    bool replaces = !s.extraction.to_stdout && !(info.f_filetype == F_DIR && s.extraction.xdir && dir_in_place(info));
    if (replaces && keep_existing(info)) return !skip(info);
    if (is_symlink(info) && same_symlink(info)) return true;
    if (s.selection.interactive && traced(info)) return !skip(info);
    if (s.selection.interactive && !confirmed(info)) {
        std::fprintf(s.derived.list_stream, "Skipping ...\n");
        return !skip(info);
    }
    if (unsafe_name(info)) {
        report_escape(info);
        return !skip(info);
    }
    if (insecure_link(info)) {
        report_problem(ErrorCondition::LSECURITY, info.f_name, -1, "'%s' potentially insecure link, skipping ...\n",
                       info.f_name);
        return !skip(info);
    }
    return false;
}

// After the creation: the metadata unless the creator applied it, then
// extended attributes and ACLs.
void finish_member(FileInfo& info) {
    const Settings& s = settings();
    // A copy instead of a link takes the metadata once it is made.
    if ((is_hardlink(info) && s.extraction.copyhardlinks) || (is_symlink(info) && s.extraction.copysymlinks)) return;
    // A hard link adds a name to a file that has its metadata already: from
    // its own member, or from whoever made it. That file may have names
    // outside the extraction directory (a snapshot made with cp -al), which
    // keep their modes, owner and times as they keep their content.
    if (is_hardlink(info) && !s.metadata.meta) return;
    // A directory's mode is set last: it must not narrow the ACL's mask.
    if (s.metadata.acl && info.f_acl_access) info.f_mode = mode_under_acl(info.f_mode, info.f_acl_access);
    if (s.metadata.meta || !writes_own_file(info)) set_modes(info);
    apply_attributes(info);
    if (info.f_filetype != F_DIR || is_hardlink(info)) return;
    remember_extracted_dir(info);
    // Its permissions may now close a way that a kept directory still opens.
    if (!extracting_as_root()) forget_resolved_dirs();
}

}  // namespace

bool extract_entry(FileInfo& info) {
    if (!member_selected(info.f_name)) return skip(info);
    return extract_selected_entry(info);
}

bool extract_selected_entry(FileInfo& info) {
    const Settings& s = settings();
    // A hard link has its target's class, but nothing to write.
    if (s.extraction.to_stdout && (info.f_filetype != F_FILE || is_hardlink(info))) return skip(info);
    if (info.f_filetype == F_SPECIAL && s.selection.no_specials) {
        report_problem(ErrorCondition::SPECIALFILE, info.f_name, -1, "'%s' is not a file. Not created.\n",
                       info.f_name);
        return skip(info);
    }
    if (renamed_away(info)) return skip(info);
    note_member_parent(info.f_name);
    NewFile file = open_if_new(info);
    if (file.fd < 0 && refused(info)) return false;
    sync_batch_report(info);
    if (file.fd >= 0) {
        if (!write_new_file(file, info)) return false;
        apply_attributes(info, true);
        if (s.extraction.restore) sym_addstat(info, g_restore_node);
        return true;
    }
    if (s.extraction.restore)
        g_restore_node = restore_db_check_existing(info, g_restore_node);
    else if (s.extraction.remove_first && !s.metadata.meta)
        remove_first(info);
    if (!create_by_type(info)) return false;
    if (!s.extraction.to_stdout) finish_member(info);
    if (s.extraction.restore) sym_addstat(info, g_restore_node);
    return true;
}

void leave_extraction_directory() {
    make_copies();
    sync_batch_flush();
    restore_spoiled_dir_times();
    flush_dir_times();
    forget_new_file_dirs();
    close_beneath_root();
}

void enter_extraction_directory() {
    if (!open_beneath_root(".", beneath_flags(settings().extraction))) fatal_sys("Cannot open '%s'.\n", ".");
}

int extract(const char* volhdr) {
    const bool restoring = settings().extraction.restore;
    fix_extraction_umask();
    forget_new_file_dirs();
    enter_extraction_directory();
    if (restoring) restore_db_open();
    static MemberBuffers buffers;
    TCB& tcb = buffers.tcb;
    FileInfo info = member_info(buffers);
    sync_batch_start();
    while (get_tcb(tcb) == 0) {
        if (tcb_to_info(tcb, info) != 0) break;
        if (!dispatch(info, volhdr)) break;
    }
    make_copies();
    report_groups_without_data();
    sync_batch_finish();
    restore_spoiled_dir_times();
    flush_dir_times();
    // The rest of the dump is missing: recorded as restored, it would
    // make the next level build on files that never arrived.
    if (restoring && g_restore_started && archive_ended_early())
        fatal_code_with_report(EXIT_USAGE, "The dump ends before its end of archive, '%s' not updated.\n",
                               RESTORE_SYMTABLE);
    int result = 0;
    if (restoring && (result = sym_close()) != 0) count_problem(Problem::read_write);
    close_beneath_root();
    return result;
}

void reset_extraction_state() { reset_keep_state(); }

}  // namespace trov
