// Creation: the command-line arguments, the member of one examined object
// and the dump decision.
#include "ops/create/create.h"

#include <linux/fs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/errctl.h"
#include "base/messages.h"
#include "base/settings.h"
#include "formats/filetypes.h"
#include "formats/header_types.h"
#include "formats/props.h"
#include "formats/tar/info_to_tcb.h"
#include "formats/tar/longnames.h"
#include "fs/attributes.h"
#include "fs/fflags.h"
#include "fs/metadata.h"
#include "io/buffer.h"
#include "ops/create/links.h"
#include "ops/create/parts.h"
#include "ops/list/list.h"
#include "stream/header_stream.h"

namespace trov {
namespace {

CreateHooks g_hooks;
CreateState g_state;
char g_symlink_target[MAX_NAME_LEN + 1];
char g_no_name[1] = "";

void keep_name(char* buf, size_t size, const char*& name, uint32_t& maxlen) {
    if (!name) return;
    size_t n = strnlen(name, maxlen < size - 1 ? maxlen : size - 1);
    std::memcpy(buf, name, n);
    buf[n] = '\0';
    name = buf;
    maxlen = static_cast<uint32_t>(n);
}

bool cpio_format() { return (props().pr_flags & PR_CPIO) != 0; }

bool is_the_archive(const FileInfo& info) {
    const MediumIdentity& id = archive_identity();
    return id.is_file && static_cast<uint32_t>(id.dev) == info.f_dev && static_cast<uint64_t>(id.ino) == info.f_ino;
}

int unsupported_type(const char* name, const FileInfo& info) {
    report_problem(ErrorCondition::SPECIALFILE, name, -1, "'%s' unsupported file type '%s'. Not dumped.\n", name,
                   xftype_name(info.f_xftype));
    return 0;
}

// A wrong owner or date must not reach the archive as if it were right.
bool numbers_fit(const char* name, const FileInfo& info) {
    std::string unfit = unfit_numbers(info);
    if (unfit.empty()) return true;
    report_problem(ErrorCondition::FILETOOBIG, name, -1, "'%s': %s out of range for the %s format. Not dumped.\n",
                   name, unfit.c_str(), header_type_name(props_type()));
    return false;
}

// The end of the decision, shared by full and incremental runs.
int meta_or_dump(const char* name, FileInfo& info) {
    if (!numbers_fit(name, info)) return 0;
    if (settings().metadata.meta && info.f_xftype == XT_FILE) info.f_xftype = XT_META;
    if (info.f_xftype == XT_META && props().pr_xftypetab[XT_META] == 0) return unsupported_type(name, info);
    return 1;
}

// Not before the reference dump's start, to the microsecond: a change
// later in its second, made while or after that dump read the file, must
// reach the next level instead of being lost between the two.
bool since_reference(const FileTime& t, const DumpDate& ref) {
    if (t.sec != ref.sec) return t.sec > ref.sec;
    return t.nsec / 1000 >= ref.usec;
}

// Incremental dumps: what changed since the reference dump.
int take_incremental(const char* name, FileInfo& info) {
    const Settings& s = settings();
    if (since_reference(info.f_mtime, s.selection.newer_time)) return meta_or_dump(name, info);
    if (!since_reference(info.f_ctime, s.selection.newer_time)) return 0;
    if (s.metadata.dumpmeta) info.f_xftype = XT_META;
    return meta_or_dump(name, info);
}

bool stored_sparse(const FileInfo& info) {
    const Settings& s = settings();
    return s.creation.sparse && (props().pr_flags & PR_SPARSE) && g_hooks.write_sparse && info.f_filetype == F_FILE &&
           (info.f_flags & F_SPARSE);
}

// The limits of time, tape and format.
bool within_limits(const char* name, const FileInfo& info) {
    const Settings& s = settings();
    if (s.selection.newer) {
        int64_t t = s.selection.ctime ? info.f_ctime.sec : info.f_mtime.sec;
        if (t <= s.selection.newer_time.sec) return false;
    }
    if (s.operation.update && g_hooks.newer_than_archive && !g_hooks.newer_than_archive(info)) return false;
    if (!s.archive.multivol && s.archive.volume_size > 0) {
        int64_t blocks = (info.f_rsize + 511) / 512;
        // A sparse file takes its data and map, not its holes. Measuring
        // them reads the data: only when the whole file would not fit.
        if (static_cast<uint64_t>(blocks) + 3 > s.archive.volume_size && stored_sparse(info) &&
            g_hooks.sparse_blocks) {
            blocks = g_hooks.sparse_blocks(info);
            if (blocks < 0) return false;
        }
        if (static_cast<uint64_t>(blocks) + 3 > s.archive.volume_size) {
            report_problem(ErrorCondition::FILETOOBIG, name, -1, "'%s' does not fit on tape. Not dumped.\n", name);
            return false;
        }
    }
    const Props& p = props();
    if (p.pr_maxsize != 0 && static_cast<uint64_t>(info.f_size) > p.pr_maxsize) {
        report_problem(ErrorCondition::FILETOOBIG, name, -1, "'%s' file too big for current mode. Not dumped.\n",
                       name);
        return false;
    }
    return true;
}

void apply_pkglist_overrides(FileInfo& info) {
    const PkgOverrides& o = pkglist_overrides();
    if (o.mode >= 0) info.f_mode = o.mode;
    if (o.uid >= 0) info.f_uid = static_cast<uint32_t>(o.uid);
    if (o.gid >= 0) info.f_gid = static_cast<uint32_t>(o.gid);
}

bool renamed_away(FileInfo& info) {
    if (!g_hooks.substitute || settings().selection.substitutions.empty()) return false;
    char* before = info.f_name;
    g_hooks.substitute(info);
    if (info.f_namelen != 0) return false;
    if (settings().diagnostics.verbose)
        std::fprintf(settings().derived.list_stream, "'%s' substitutes to null string, skipping ...\n", before);
    return true;
}

// A meta entry: the header of a regular file without its data.
void write_meta_entry(char* name, uint32_t namelen, FileInfo& info, TCB& tcb) {
    if (info.f_nlink > 1 && add_link(name, namelen, info, &tcb)) {
        if (info.f_xftype == XT_LINK) put_header(info, tcb);
        return;
    }
    const Props& p = props();
    tcb.v7.t_typeflag = 'I';
    info.f_flags &= ~F_SPLIT_NAME;
    if (!cpio_format()) {
        if (tcb.ustar.t_prefix[0]) std::memset(tcb.ustar.t_prefix, 0, static_cast<size_t>(p.pr_maxprefix));
        if (p.pr_flags & PR_XHDR) info.f_xflags |= XF_PATH;
        else info.f_flags |= F_LONGNAME;
        std::memset(tcb.v7.t_name, 0, sizeof tcb.v7.t_name);
    }
    info_to_tcb(info, tcb);
    put_header(info, tcb);
}

void write_sparse_or_data(FileInfo& info, TCB& tcb, int& fd) {
    const Settings& s = settings();
    if (stored_sparse(info)) {
        if (fd < 0) fd = open_for_archiving(info.f_sname, info);
        if (fd < 0) return;
        if (!s.diagnostics.silent) print_message("%s is sparse\n", info.f_name);
        g_hooks.write_sparse(info, tcb, fd);
        return;
    }
    note_data_sum(info, fd);
    put_header(info, tcb);
    if (fd >= 0) copy_data_in(info, read_file_chunk, &fd, 0, "reading");
    else copy_data_in(info, null_reader, nullptr, 0, "reading");
}

void close_member(int fd, const FileInfo& info) {
    if (fd < 0) return;
    if (settings().creation.reset_atime) reset_atime(fd, info);
    close(fd);
}

// Formats that write the data with the last name of a group. False when
// the member waits for a later name (or was written with its group).
bool link_data_member(FileInfo& info, int& fd) {
    if (!link_group_complete(info)) return false;
    note_data_sum(info, fd);
    if (write_link_group(info)) {
        if (fd >= 0) copy_data_in(info, read_file_chunk, &fd, 0, "reading");
        else if (info.f_rsize > 0) copy_data_in(info, null_reader, nullptr, 0, "reading");
        return false;
    }
    if (info.f_filetype == F_FILE) info.f_rsize = info.f_size;
    info.f_xftype = info.f_rxftype;
    // The header said "no data" while the name was a link.
    if (info.f_tcb) rebuild_link_header(info, *info.f_tcb);
    return true;
}

// Steps after the dump decision: the header, the data and the link table.
void dump_object(char* name, uint32_t namelen, FileInfo& info, TCB& tcb) {
    const Settings& s = settings();
    if (info.f_xftype == XT_META) {
        write_meta_entry(name, namelen, info, tcb);
        return;
    }
    int fd = -1;
    if (info.f_filetype == F_FILE && info.f_size > 0 && !s.archive.nullout) {
        fd = open_for_archiving(info.f_sname, info);
        if (fd < 0) return;
    }
    if (info.f_nlink > 1 && add_link(name, namelen, info, &tcb) && info.f_xftype != XT_LINK) {
        close_member(fd, info);
        return;
    }
    if ((props().pr_flags & PR_LINK_DATA) && info.f_nlink > 1 && !link_data_member(info, fd)) {
        close_member(fd, info);
        return;
    }
    if (info.f_filetype != F_FILE || info.f_xftype == XT_LINK || info.f_rsize == 0) {
        put_header(info, tcb);
        close_member(fd, info);
        return;
    }
    write_sparse_or_data(info, tcb, fd);
    close_member(fd, info);
}

void directory_entry(char* sname, char* name, uint32_t namelen, FileInfo& info, TCB& tcb, const DirNode* parent) {
    if (settings().creation.link_dirs && add_link(name, namelen, info, &tcb)) {
        if (info.f_xftype == XT_LINK) put_header(info, tcb);
        return;
    }
    create_dir(sname, name, namelen, info, &tcb, parent);
}

}  // namespace

bool has_nodump_flag(FileInfo& info) {
    if (info.f_flags & F_NODUMP) return true;
    if (settings().metadata.xfflags) return false;  // already asked by the examination
    uint32_t flags = 0;
    const char* path = info.f_sname ? info.f_sname : info.f_name;
    if (read_fflags(path, info.f_type, &flags) && (flags & FS_NODUMP_FL)) info.f_flags |= F_NODUMP;
    return (info.f_flags & F_NODUMP) != 0;
}

// A name typed at the -w prompt replaces the one already in the header
// (writing it moves a header that needs long-name records out of the
// archive buffer).
bool rename_header(FileInfo& info) {
    TCB& tcb = *info.f_tcb;
    if (!cpio_format()) {
        std::memset(tcb.v7.t_name, 0, sizeof tcb.v7.t_name);
        std::memset(tcb.ustar.t_prefix, 0, sizeof tcb.ustar.t_prefix);
    }
    info.f_flags &= ~(F_LONGNAME | F_SPLIT_NAME | F_ADDSLASH);
    info.f_xflags &= ~XF_PATH;
    if (!name_to_tcb(info, tcb)) return false;
    info_to_tcb(info, tcb);
    return true;
}

bool declined(FileInfo& info) {
    if (!settings().selection.interactive || !g_hooks.confirm) return false;
    switch (g_hooks.confirm(info)) {
    case RenameAnswer::take: return false;
    case RenameAnswer::renamed: return !rename_header(info);
    case RenameAnswer::skip: break;
    }
    std::fprintf(settings().derived.list_stream, "Skipping ...\n");
    return true;
}

CreateHooks& create_hooks() { return g_hooks; }
CreateState& create_state() { return g_state; }

const char* strip_dot_slash(const char* name) {
    if (name[0] == '.' && name[1] == '/') {
        name++;
        while (*name == '/') name++;
        if (*name == '\0') return ".";
    }
    return name;
}

void create(const char* path, bool follow) {
    char* name = const_cast<char*>(strip_dot_slash(path));
    FileInfo info{};
    bool ok = follow ? get_info_following(name, info) : get_info(name, info);
    if (!ok) {
        report_problem(ErrorCondition::STAT, name, errno, "Cannot stat '%s'.\n", name);
        return;
    }
    create_entry(name, name, static_cast<uint32_t>(std::strlen(name)), info, nullptr);
}

int take_file(const char* name, FileInfo& info) {
    const Settings& s = settings();
    if (s.selection.nodump && has_nodump_flag(info)) return 0;
    if (!s.selection.patterns.empty() && g_hooks.selected && !g_hooks.selected(name)) return -1;
    if (s.selection.maxsize > 0 && info.f_size > s.selection.maxsize) return 0;
    if (s.dumps.level > 0) return take_incremental(name, info);
    if (!within_limits(name, info)) return 0;
    if (info.f_xftype >= XT_COUNT || props().pr_xftypetab[info.f_xftype] == 0) return unsupported_type(name, info);
    if (s.selection.no_specials && info.f_filetype == F_SPECIAL) {
        report_problem(ErrorCondition::SPECIALFILE, name, -1, "'%s' is not a file. Not dumped.\n", name);
        return 0;
    }
    if (is_the_archive(info)) {
        warn_code(-1, "'%s' is the archive. Not dumped.\n", name);
        return 0;
    }
    return meta_or_dump(name, info);
}

// GNU tar users expect relative member names unless they give -P: an
// absolute name restores over the system with readers that keep it.
char* strip_root(char* name, uint32_t& namelen) {
    const Settings& s = settings();
    if (s.personality != Personality::gnutar || s.extraction.abs_path || name[0] != '/') return name;
    char* rest = name;
    while (*rest == '/') rest++;
    if (!*rest) return name;
    static bool warned = false;
    if (!warned) warn_code(-1, "Removing leading `/' from member names.\n");
    warned = true;
    namelen -= static_cast<uint32_t>(rest - name);
    return rest;
}

void create_entry(char* sname, char* name, uint32_t namelen, FileInfo& info, const DirNode* parent) {
    const Settings& s = settings();
    name = strip_root(name, namelen);
    info.f_sname = sname;
    info.f_name = name;
    info.f_namelen = namelen;
    if (g_state.exclude_level >= 1 && !excluded_by_F(sname, name, namelen, info)) return;
    info.f_lname = g_no_name;
    info.f_lnamelen = 0;
    if (s.diagnostics.block_number) set_member_block(block_number());
    if (renamed_away(info)) return;
    name = info.f_name;
    namelen = info.f_namelen;
    apply_pkglist_overrides(info);

    TCB local;
    bool dir = info.f_filetype == F_DIR;
    TCB* tcb = take_header(info, local, !(dir && s.creation.dirmode));
    if (!name_to_tcb(info, *tcb)) return;
    if (info.f_filetype == F_SLINK && !read_symlink(sname, name, info, *tcb)) return;
    collect_attributes(info, s.metadata);
    info_to_tcb(info, *tcb);
    if (dir) {
        directory_entry(sname, name, namelen, info, *tcb, parent);
        return;
    }
    if (take_file(name, info) <= 0) return;
    if (declined(info)) return;
    dump_object(info.f_name, info.f_namelen, info, *tcb);
}

bool read_symlink(const char* sname, const char* name, FileInfo& info, TCB& tcb) {
    ssize_t len = readlink(sname, g_symlink_target, sizeof g_symlink_target);
    if (len < 0) {
        report_problem(ErrorCondition::READLINK, name, errno, "Cannot read link '%s'.\n", name);
        return false;
    }
    const Props& p = props();
    if (len >= static_cast<ssize_t>(MAX_NAME_LEN) || len > p.pr_maxlnamelen) {
        report_problem(ErrorCondition::NAMETOOLONG, name, -1, "%s: Symbolic link too long.\n", name);
        return false;
    }
    g_symlink_target[len] = '\0';
    info.f_lname = g_symlink_target;
    info.f_lnamelen = static_cast<uint32_t>(len);
    if (cpio_format()) return true;
    if (len > p.pr_maxslname) {
        if (p.pr_flags & PR_XHDR) info.f_xflags |= XF_LINKPATH;
        else info.f_flags |= F_LONGLINK;
    }
    size_t n = static_cast<size_t>(len < p.pr_maxslname ? len : p.pr_maxslname);
    std::memcpy(tcb.v7.t_linkname, g_symlink_target, n);
    return true;
}

TCB* take_header(FileInfo& info, TCB& local, bool in_buffer) {
    TCB* tcb = &local;
    info.f_flags &= ~F_TCB_BUF;
    // A cpio header is written with its name: it is built aside.
    if (in_buffer && !cpio_format() && static_cast<int>(info.f_namelen) <= props().pr_maxsname) {
        std::span<char> room = get_block_for_writing(TCB_SIZE);
        if (room.size() >= TCB_SIZE) {
            tcb = reinterpret_cast<TCB*>(room.data());
            info.f_flags |= F_TCB_BUF;
        }
    }
    if (!cpio_format()) std::memset(tcb->t_block, 0, TCB_SIZE);
    info.f_tcb = tcb;
    return tcb;
}

void put_header(FileInfo& info, TCB& tcb) {
    // The names point into the header, which writing may move or overwrite.
    static char uname[65], gname[65];
    if (settings().diagnostics.verbose || settings().selection.interactive) {
        keep_name(uname, sizeof uname, info.f_uname, info.f_umaxlen);
        keep_name(gname, sizeof gname, info.f_gname, info.f_gmaxlen);
    }
    write_tcb(tcb, info);
    report_member(info);
}

bool write_header_only(FileInfo& info) {
    TCB local;
    TCB* tcb = take_header(info, local, true);
    if (!name_to_tcb(info, *tcb)) return false;
    info_to_tcb(info, *tcb);
    put_header(info, *tcb);
    return true;
}

}  // namespace trov
