#include "driver/options/own_options.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "base/errctl.h"
#include "base/getargs.h"
#include "base/messages.h"
#include "base/settings.h"
#include "driver/check_settings.h"
#include "driver/features.h"
#include "driver/options/option_values.h"

namespace trov {

const char* const own_option_format =
    "C*,find~,help,xhelp,version,debug,xdebug#,xd#,bsdchdir,pax-ls,level#,tardumps*,wtardumps,time,"
    "no_statistics,no-statistics,fifostats,numeric,v+,block-number,tpath,c,u,r,x,t,copy,n,diff,"
    "diffopts&,H&,artype&,print-artype,fs-name*,force_hole,force-hole,sparse,to_stdout,to-stdout,"
    "wready,force_remove,force-remove,ask_remove,ask-remove,remove_first,remove-first,"
    "remove_recursive,remove-recursive,nullout,onull,fifo,no_fifo,no-fifo,shm,fs&,VOLHDR*,list*,"
    "pkglist*,multivol,new-volume-script*,force-local,restore,force-restore,file&,f&,T,Z,z,bz,j,"
    "compress-program*,bs&,blocks&,b&,B,pattern&,pat&,i,d,m,o,nochown,pax-p&,a,atime,p,no-p,"
    "dirmode,l,h,L,pax-L~,pax-H~,pax-P~,D,dodesc,M,xdev,I,w,pax-i,O,signed_checksum,"
    "signed-checksum,P,S,F+,U,xdir,xdot,k,keep_old_files,keep-old-files,refresh_old_files,"
    "refresh-old-files,refresh,/,..,secure-links,no-dirslash,not,V,match-tree,pax-match,pax-n,"
    "pax-c,notarg,maxsize&,newer*,ctime,nodump,tsize&,qic24,qic120,qic150,qic250,qic525,nowarn,"
    "newest_file,newest-file,newest,hpdev,modebits,copylinks,copyhardlinks,copysymlinks,"
    "copydlinks,hardlinks,symlinks,acl,xattr,xattr-linux,xfflags,link-dirs,dumpdate*,dump,"
    "cumulative,dump-cumulative,meta,dumpmeta,silent,lowmem,no-xheader,no-fsync,read0,errctl&,e,"
    "data-change-warn,prinodes,dir-owner*,dir-group*,umask*,s&,?";

const char* walk_option_format() {
    static std::string fmt = [] {
        std::string f = own_option_format;
        f.erase(0, std::strlen("C*,"));
        f.erase(f.size() - std::strlen(",?"));
        return f;
    }();
    return fmt.c_str();
}

namespace {

// Targets in the order of own_option_format; the flag part of an "&"
// option's value is kept by its callback.
OptTargets own_targets(Settings& s, const char** scratch) {
    const char* ignored = nullptr;
    (void)ignored;
    return {
        opt(&s.C), opt(find_option, &s), opt(&s.help), opt(&s.xhelp), opt(&s.version),
        opt(&s.debug), opt(&s.xdebug), opt(&s.xdebug), opt(&s.bsdchdir), opt(&s.pax_ls),
        opt(&s.level), opt(&s.tardumps), opt(&s.wtardumps), opt(&s.time), opt(&s.no_statistics),
        opt(&s.no_statistics), opt(&s.fifostats), opt(&s.numeric), opt(&s.v), opt(&s.block_number),
        opt(&s.tpath), opt(&s.c), opt(&s.u), opt(&s.r), opt(&s.x), opt(&s.t), opt(&s.copy),
        opt(&s.n), opt(&s.diff), opt(diffopts_option, &s), opt(header_type_callback, &s),
        opt(header_type_callback, &s), opt(&s.print_artype), opt(&s.fs_name), opt(&s.force_hole),
        opt(&s.force_hole), opt(&s.sparse), opt(&s.to_stdout), opt(&s.to_stdout), opt(&s.wready),
        opt(&s.force_remove), opt(&s.force_remove), opt(&s.ask_remove), opt(&s.ask_remove),
        opt(&s.remove_first), opt(&s.remove_first), opt(&s.remove_recursive),
        opt(&s.remove_recursive), opt(&s.nullout), opt(&s.nullout), opt(&s.fifo), opt(&s.no_fifo),
        opt(&s.no_fifo), opt(&s.shm), opt(fifo_size_option, &s), opt(&s.VOLHDR), opt(&s.list),
        opt(&s.pkglist), opt(&s.multivol), opt(&s.new_volume_script), opt(&s.force_local),
        opt(&s.restore), opt(&s.force_restore), opt(archive_name_option, &s),
        opt(archive_name_option, &s), opt(&s.T), opt(&s.Z), opt(&s.z), opt(&s.bz), opt(&s.bz),
        opt(&s.compress_program), opt(block_size_option, &s), opt(blocks_option, &s),
        opt(blocks_option, &s), opt(&s.B), opt(pattern_option, &s), opt(pattern_option, &s),
        opt(&s.i), opt(&s.d), opt(&s.m), opt(&s.o), opt(&s.o), opt(pax_p_option, &s), opt(&s.a),
        opt(&s.a), opt(&s.p), opt(&s.no_p), opt(&s.dirmode), opt(&s.l), opt(&s.h), opt(&s.h),
        opt(pax_follow_option, (void*)"L"), opt(pax_follow_option, (void*)"H"),
        opt(pax_follow_option, (void*)"P"), opt(&s.D), opt(&s.dodesc), opt(&s.M), opt(&s.M),
        opt(&s.I), opt(&s.w), opt(&s.pax_i), opt(&s.O), opt(&s.signed_checksum),
        opt(&s.signed_checksum), opt(&s.P), opt(&s.S), opt(&s.F), opt(&s.U), opt(&s.xdir),
        opt(&s.xdot), opt(&s.k), opt(&s.k), opt(&s.k), opt(&s.refresh_old_files),
        opt(&s.refresh_old_files), opt(&s.refresh_old_files), opt(&s.abs_path),
        opt(&s.allow_dotdot), opt(&s.secure_links), opt(&s.no_dirslash), opt(&s.notpat),
        opt(&s.notpat), opt(&s.match_tree), opt(&s.pax_match), opt(&s.pax_n), opt(&s.notarg),
        opt(&s.notarg), opt(maxsize_option, &s), opt(&s.newer), opt(&s.ctime), opt(&s.nodump),
        opt(tsize_option, &s), opt(&s.qic24), opt(&s.qic120), opt(&s.qic150), opt(&s.qic250),
        opt(&s.qic525), opt(&s.nowarn), opt(&s.newest_file), opt(&s.newest_file), opt(&s.newest),
        opt(&s.hpdev), opt(&s.modebits), opt(&s.copylinks), opt(&s.copyhardlinks),
        opt(&s.copysymlinks), opt(&s.copydlinks), opt(&s.hardlinks), opt(&s.symlinks),
        opt(&s.acl), opt(&s.xattr), opt(&s.xattr), opt(&s.xfflags), opt(&s.link_dirs),
        opt(&s.dumpdate), opt(&s.dump), opt(&s.cumulative), opt(&s.cumulative), opt(&s.meta),
        opt(&s.dumpmeta), opt(&s.silent), opt(&s.lowmem), opt(&s.no_xheader), opt(&s.no_fsync),
        opt(&s.read0), opt(errctl_option, nullptr), opt(&s.e),
        opt(&s.data_change_warn), opt(&s.prinodes), opt(&s.dir_owner_text),
        opt(&s.dir_group_text), opt(&s.umask_text), opt(substitution_option, &s),
        opt(scratch),
    };
}

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Counts file arguments the way the parser will see them, stopping at -find.
int count_file_arguments(int argc, char** argv) {
    int count = 0;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-find") == 0 || std::strcmp(argv[i], "--find") == 0) break;
        if (std::strcmp(argv[i], "--") == 0) {
            if (i + 1 < argc) count++;
            i++;
            continue;
        }
        if (!is_option_argument(argv[i])) count++;
    }
    return count;
}

void apply_qic_sizes(Settings& s) {
    if (s.tsize_given) return;
    // Later entries win, in this order.
    if (s.qic24) s.tsize = 122880ULL * 512;
    if (s.qic120) s.tsize = 256000ULL * 512;
    if (s.qic150) s.tsize = 307200ULL * 512;
    if (s.qic250) s.tsize = 512000ULL * 512;
    if (s.qic525) s.tsize = 1025000ULL * 512;
}

void apply_umask(Settings& s) {
    if (!s.umask_text) return;
    int64_t mask;
    const char* end;
    if (!parse_integer(s.umask_text, 8, &mask, &end) || *end != '\0' || mask < 0 || mask > 07777)
        fatal_code(EXIT_USAGE, "Bad umask '%s'.\n", s.umask_text);
    umask(static_cast<mode_t>(mask));
}

// A name from the database, else a decimal number; fatal otherwise.
int64_t owner_id(const char* text, bool group) {
    if (group) {
        if (struct group* gr = getgrnam(text)) return gr->gr_gid;
    } else if (struct passwd* pw = getpwnam(text)) {
        return pw->pw_uid;
    }
    int64_t v;
    const char* end;
    if (!parse_integer(text, 10, &v, &end) || *end != '\0')
        fatal_code(EXIT_USAGE, group ? "Bad gid '%s'.\n" : "Bad uid '%s'.\n", text);
    return v;
}

void apply_dir_owner(Settings& s) {
    if (s.dir_owner_text) s.dir_owner = owner_id(s.dir_owner_text, false);
    if (s.dir_group_text) s.dir_group = owner_id(s.dir_group_text, true);
}

}  // namespace

void parse_own_options(int argc, char** argv) {
    Settings& s = mutable_settings();
    const char* name = base_name(argv[0]);
    if (std::strcmp(name, "ustar") == 0) s.default_header_type = 6;
    if (std::strcmp(name, "tar") == 0) s.default_header_type = 8;
    s.command_family = CommandFamily::tar_like;
    s.personality = Personality::own;
    s.file_arg_count = count_file_arguments(argc, argv);

    int ac = argc - 1;
    char** av = argv + 1;
    const char* drive = nullptr;
    char drive_char = 0;
    OptTargets targets = own_targets(s, &drive);
    targets.back() = opt(&drive_char);
    int rc = parse_all_options(&ac, &av, own_option_format, targets);
    if (rc < 0) {
        print_message("%s: Bad Option: %s.\n", program_name(), ac > 0 ? av[0] : "");
        own_usage(EXIT_USAGE);
    }
    if (drive_char) {
        if (drive_char < '0' || drive_char > '7') {
            print_message("%s: Bad Option: -%c.\n", program_name(), drive_char);
            own_usage(EXIT_USAGE);
        }
        s.drive_digit = drive_char;
    }
    handle_help_and_version(s.help, s.xhelp, s.version, print_own_help, print_own_xhelp);
    if (s.I)
        fatal_code(EXIT_USAGE,
                   "Option -I is obsolete and will get a different meaning in next release, use -w instead.\n");
    apply_qic_sizes(s);
    if (s.pkglist) {
        s.list = s.pkglist;
        s.is_pkglist = 1;
    }
    apply_umask(s);
    apply_dir_owner(s);
    if (s.data_change_warn) add_error_rule_line("WARN|GROW|SHRINK *");

    CheckArgs ca;
    ca.O = s.O;
    ca.dodesc = s.dodesc;
    ca.T = s.T;
    ca.drive_digit = s.drive_digit;
    ca.no_fifo = s.no_fifo;
    ca.blocks_bytes = s.blocks_given ? s.blocks_bytes : -1;
    check_settings(ca);

    handle_find_expression(s);
    refuse_unbuilt_features(s, FeatureCheck::options_checked);
    check_too_few_arguments(s.file_arg_count);
}

}  // namespace trov
