/*
 * Parses the command line of the program's own personality and turns it into checked settings. A
 * format string names the options and a parallel list gives each entry its target, a settings
 * field or a callback. parse_own_options counts the file arguments, runs the parser, deals with
 * help and version, and then applies what needs the whole line: tape sizes, umask, directory
 * owners and the package list. The settings checks and the find expression come last. Position
 * alone joins the format to the targets, so both have to change together.
 */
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

// Each entry pairs with the target at the same position in own_targets, so inserting one in only
// one place shifts the meaning of what follows. Entries with "&" and "~" go to callbacks, "&" ones
// taking a value. "C*" has to stay first and "?" last, because walk_option_format cuts them off by
// position and parse_own_options replaces the last target.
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

// Derives the format for walking the arguments again from the parser's own, so new options are
// picked up without a second list. The string is built once and kept static, which keeps the
// returned pointer valid.
const char* walk_option_format() {
    static std::string fmt = [] {
        std::string f = own_option_format;
        f.erase(0, std::strlen("C*,"));
        // The catch-all one-character entry would also step over -C, so the
        // walk skips exactly the drive digits the parser accepted.
        f.erase(f.size() - std::strlen("?"));
        // Cutting only the "?" leaves the comma before it, so the digits can be appended without a
        // separator.
        return f + "0,1,2,3,4,5,6,7";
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
        opt(&s.selection.change_directory), opt(find_option, &s), opt(&s.operation.help),
        opt(&s.operation.xhelp), opt(&s.operation.version), opt(&s.diagnostics.debug),
        opt(&s.diagnostics.xdebug), opt(&s.diagnostics.xdebug), opt(&s.selection.bsdchdir),
        opt(&s.diagnostics.pax_ls), opt(&s.dumps.level), opt(&s.dumps.tardumps),
        opt(&s.dumps.wtardumps), opt(&s.diagnostics.time), opt(&s.diagnostics.no_statistics),
        opt(&s.diagnostics.no_statistics), opt(&s.fifo.fifostats), opt(&s.metadata.numeric),
        opt(&s.diagnostics.verbose), opt(&s.diagnostics.block_number), opt(&s.diagnostics.tpath),
        opt(&s.operation.create), opt(&s.operation.update), opt(&s.operation.replace),
        opt(&s.operation.extract), opt(&s.operation.list), opt(&s.operation.copy),
        opt(&s.operation.trace), opt(&s.operation.diff), opt(diffopts_option, &s),
        opt(header_type_callback, &s), opt(header_type_callback, &s),
        opt(&s.operation.print_artype), opt(&s.dumps.fs_name), opt(&s.extraction.force_hole),
        opt(&s.extraction.force_hole), opt(&s.creation.sparse), opt(&s.extraction.to_stdout),
        opt(&s.extraction.to_stdout), opt(&s.archive.wready), opt(&s.extraction.force_remove),
        opt(&s.extraction.force_remove), opt(&s.extraction.ask_remove),
        opt(&s.extraction.ask_remove), opt(&s.extraction.remove_first),
        opt(&s.extraction.remove_first), opt(&s.extraction.remove_recursive),
        opt(&s.extraction.remove_recursive), opt(&s.archive.nullout), opt(&s.archive.nullout),
        opt(&s.fifo.explicit_fifo), opt(&s.fifo.no_fifo), opt(&s.fifo.no_fifo), opt(&s.fifo.shm),
        opt(fifo_size_option, &s), opt(&s.archive.volume_label), opt(&s.selection.list_file),
        opt(&s.selection.pkglist), opt(&s.archive.multivol), opt(&s.archive.new_volume_script),
        opt(&s.archive.force_local), opt(&s.extraction.restore), opt(&s.extraction.force_restore),
        opt(archive_name_option, &s), opt(archive_name_option, &s),
        opt(&s.archive.use_tape_variable), opt(&s.archive.compress), opt(&s.archive.gzip),
        opt(&s.archive.bzip2), opt(&s.archive.bzip2), opt(&s.archive.compress_program),
        opt(block_size_option, &s), opt(blocks_option, &s), opt(blocks_option, &s),
        opt(&s.archive.read_full_records), opt(pattern_option, &s), opt(pattern_option, &s),
        opt(&s.archive.ignore_checksum_errors), opt(&s.selection.no_directories),
        opt(&s.extraction.no_restore_times), opt(&s.extraction.nochown), opt(&s.extraction.nochown),
        opt(pax_p_option, &s), opt(&s.creation.reset_atime), opt(&s.creation.reset_atime),
        opt(&s.extraction.restore_permissions), opt(&s.extraction.no_p), opt(&s.creation.dirmode),
        opt(&s.selection.no_link_report), opt(&s.selection.follow_symlinks),
        opt(&s.selection.follow_symlinks), opt(pax_follow_option, (void*)"L"),
        opt(pax_follow_option, (void*)"H"), opt(pax_follow_option, (void*)"P"),
        opt(&s.selection.no_descend), opt(&s.selection.dodesc), opt(&s.selection.xdev),
        opt(&s.selection.xdev), opt(&s.metadata.obsolete_i), opt(&s.selection.interactive),
        opt(&s.selection.pax_i), opt(&s.metadata.old_format), opt(&s.archive.signed_checksum),
        opt(&s.archive.signed_checksum), opt(&s.archive.partial_last_record),
        opt(&s.selection.no_specials), opt(&s.selection.exclude_level),
        opt(&s.extraction.unconditional), opt(&s.extraction.xdir), opt(&s.extraction.xdot),
        opt(&s.extraction.keep_old_files), opt(&s.extraction.keep_old_files),
        opt(&s.extraction.keep_old_files), opt(&s.extraction.refresh_old_files),
        opt(&s.extraction.refresh_old_files), opt(&s.extraction.refresh_old_files),
        opt(&s.extraction.abs_path), opt(&s.extraction.allow_dotdot),
        opt(&s.extraction.secure_links), opt(&s.creation.no_dirslash),
        opt(&s.selection.invert_patterns), opt(&s.selection.invert_patterns),
        opt(&s.selection.match_tree), opt(&s.selection.pax_match), opt(&s.selection.pax_n),
        opt(&s.selection.notarg), opt(&s.selection.notarg), opt(maxsize_option, &s),
        opt(&s.selection.newer), opt(&s.selection.ctime), opt(&s.selection.nodump),
        opt(tsize_option, &s), opt(&s.archive.qic24), opt(&s.archive.qic120),
        opt(&s.archive.qic150), opt(&s.archive.qic250), opt(&s.archive.qic525),
        opt(&s.diagnostics.nowarn), opt(&s.diagnostics.newest_file),
        opt(&s.diagnostics.newest_file), opt(&s.diagnostics.newest), opt(&s.metadata.hpdev),
        opt(&s.metadata.modebits), opt(&s.extraction.copylinks), opt(&s.extraction.copyhardlinks),
        opt(&s.extraction.copysymlinks), opt(&s.extraction.copydlinks),
        opt(&s.extraction.hardlinks), opt(&s.extraction.symlinks), opt(&s.metadata.acl),
        opt(&s.metadata.xattr), opt(&s.metadata.xattr), opt(&s.metadata.xfflags),
        opt(&s.creation.link_dirs), opt(&s.dumps.dumpdate), opt(&s.dumps.dump_mode),
        opt(&s.dumps.cumulative), opt(&s.dumps.cumulative), opt(&s.metadata.meta),
        opt(&s.metadata.dumpmeta), opt(&s.diagnostics.silent), opt(&s.diagnostics.lowmem),
        opt(&s.archive.no_xheader), opt(&s.extraction.no_fsync), opt(&s.selection.read0),
        opt(errctl_option, nullptr), opt(&s.diagnostics.abort_on_error),
        opt(&s.creation.data_change_warn), opt(&s.diagnostics.prinodes),
        opt(&s.extraction.dir_owner_text), opt(&s.extraction.dir_group_text),
        opt(&s.extraction.umask_text), opt(substitution_option, &s), opt(scratch),
    };
}

// Gives what follows the last slash, so "/usr/bin/tar" yields "tar"; a path without a slash comes
// back whole. The result points into the argument.
const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// "-f", "-b", "-C" and "-s": one-letter entries whose value is the next argument.
bool is_separate_value_option(const char* arg) {
    // The test of arg[1] has to come before strchr, which also finds the terminating null: without
    // it a lone "-" would match and arg[2] would be read past its end. The last test limits this
    // to two-character arguments, so "-fx" does not match.
    return arg[0] == '-' && arg[1] && std::strchr("fbCs", arg[1]) && arg[2] == '\0';
}

// Counts file arguments the way the parser will see them, stopping at -find.
int count_file_arguments(int argc, char** argv) {
    int count = 0;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-find") == 0 || std::strcmp(argv[i], "--find") == 0) break;
        if (std::strcmp(argv[i], "--") == 0) {
            // A "--" shields just the next argument, after which options are recognised again. At
            // the end of the line it adds nothing.
            if (i + 1 < argc) count++;
            i++;
            continue;
        }
        if (!is_option_argument(argv[i])) count++;
        // The value of "-f a.tar" (as key letters give it) is no file argument.
        else if (is_separate_value_option(argv[i]) && i + 1 < argc) i++;
    }
    return count;
}

void apply_qic_sizes(Settings& s) {
    // An explicit tsize= wins over the -qic options, which is why this runs after parsing and not
    // in a callback.
    if (s.archive.volume_size_given) return;
    // Later entries win, in this order.
    if (s.archive.qic24) s.archive.volume_size = 122880ULL * 512;
    // Overwrites the size set for -qic24 when both are given; the position on the command line
    // plays no part.
    if (s.archive.qic120) s.archive.volume_size = 256000ULL * 512;
    if (s.archive.qic150) s.archive.volume_size = 307200ULL * 512;
    if (s.archive.qic250) s.archive.volume_size = 512000ULL * 512;
    if (s.archive.qic525) s.archive.volume_size = 1025000ULL * 512;
}

void apply_umask(Settings& s) {
    // Without umask= the mask the process inherited stays in force.
    if (!s.extraction.umask_text) return;
    int64_t mask;
    const char* end;
    // The number is read in base 8 and has to use up the whole text, so "022" gives 18 while "028"
    // is refused at the 8. mask and end are looked at only after a successful parse.
    if (!parse_integer(s.extraction.umask_text, 8, &mask, &end) || *end != '\0' || mask < 0 || mask > 07777)
        fatal_code(EXIT_USAGE, "Bad umask '%s'.\n", s.extraction.umask_text);
    umask(static_cast<mode_t>(mask));
}

// A name from the database, else a decimal number; fatal otherwise.
int64_t owner_id(const char* text, bool group) {
    if (group) {
        // The word struct is needed here, because the parameter named group hides the type of the
        // same name. The database is asked first, so a group whose name consists of digits wins
        // over the number.
        if (struct group* gr = getgrnam(text)) return gr->gr_gid;
    } else if (struct passwd* pw = getpwnam(text)) {
        return pw->pw_uid;
    }
    int64_t v;
    const char* end;
    if (!parse_integer(text, 10, &v, &end) || *end != '\0')
        fatal_code(EXIT_USAGE, group ? "Bad gid '%s'.\n" : "Bad uid '%s'.\n", text);
    // A number is taken as it is and need not belong to an entry in the user or group database.
    return v;
}

void apply_dir_owner(Settings& s) {
    // Without the option the text is null and the stored owner stays as it was; the same holds for
    // the group.
    if (s.extraction.dir_owner_text) s.extraction.dir_owner = owner_id(s.extraction.dir_owner_text, false);
    if (s.extraction.dir_group_text) s.extraction.dir_group = owner_id(s.extraction.dir_group_text, true);
}

}  // namespace

// The order of the steps matters: settings that depend on several options are worked out only
// after the whole line is parsed, and the checks at the end need those results.
void parse_own_options(int argc, char** argv) {
    Settings& s = mutable_settings();
    const char* name = base_name(argv[0]);
    // The name the program was started under picks the default header type. H= and artype= write a
    // separate field, so the default is not lost.
    if (std::strcmp(name, "ustar") == 0) s.archive.default_header_type = 6;
    if (std::strcmp(name, "tar") == 0) s.archive.default_header_type = 8;
    s.command_family = CommandFamily::tar_like;
    s.personality = Personality::own;
    // Taken from the full argument list, before parsing works through its own copies of the count
    // and pointer. A find expression is not included.
    s.derived.file_arg_count = count_file_arguments(argc, argv);

    int ac = argc - 1;
    char** av = argv + 1;
    const char* drive = nullptr;
    char drive_char = 0;
    OptTargets targets = own_targets(s, &drive);
    // Replaces the placeholder for the final "?" entry, which catches a single character and
    // therefore needs a char target. It has to be the last slot.
    targets.back() = opt(&drive_char);
    int rc = parse_all_options(&ac, &av, own_option_format, targets);
    if (rc < 0) {
        // The parser leaves av at the argument it stopped on; the count is tested first so that
        // nothing is read when no argument is left.
        print_message("%s: Bad Option: %s.\n", program_name(), ac > 0 ? av[0] : "");
        own_usage(EXIT_USAGE);
    }
    if (drive_char) {
        // The catch-all entry takes other characters too, so the range is checked here: -7 is
        // kept, while -9 ends as a bad option.
        if (drive_char < '0' || drive_char > '7') {
            print_message("%s: Bad Option: -%c.\n", program_name(), drive_char);
            own_usage(EXIT_USAGE);
        }
        // Kept as the character, so -0 stores '0' and stays distinct from the zero that means no
        // drive was given.
        s.archive.drive_digit = drive_char;
    }
    // Comes before the steps below, so -help still prints when, for example, the umask or an owner
    // name on the same line is bad.
    handle_help_and_version(s.operation.help, s.operation.xhelp, s.operation.version, print_own_help, print_own_xhelp);
    // The parser accepts -I just so that it can be answered with this message instead of the
    // general one for a bad option.
    if (s.metadata.obsolete_i)
        fatal_code(EXIT_USAGE,
                   "Option -I is obsolete and will get a different meaning in next release, use -w instead.\n");
    apply_qic_sizes(s);
    // A package list is read through the same field as list=, so it replaces a list= name given as
    // well; the flag tells the two kinds apart.
    if (s.selection.pkglist) {
        s.selection.list_file = s.selection.pkglist;
        s.selection.is_pkglist = 1;
    }
    apply_umask(s);
    apply_dir_owner(s);
    // Added after parsing, so the rules from errctl= files have been read before this one,
    // wherever the option stands on the line.
    if (s.creation.data_change_warn) add_error_rule_line("WARN|GROW|SHRINK *");

    CheckArgs ca;
    ca.old_format = s.metadata.old_format;
    ca.dodesc = s.selection.dodesc;
    ca.use_tape_variable = s.archive.use_tape_variable;
    ca.drive_digit = s.archive.drive_digit;
    ca.no_fifo = s.fifo.no_fifo;
    // When blocks= is absent, the field keeps the value CheckArgs starts with, which must not be
    // overwritten by an unset number.
    if (s.archive.blocks_given) ca.blocks_bytes = s.archive.blocks_bytes;
    check_settings(ca);

    handle_find_expression(s);
    refuse_unbuilt_features(s, FeatureCheck::options_checked);
    // Uses the count made before parsing, so words of a find expression do not pass for file
    // arguments.
    check_too_few_arguments(s.derived.file_arg_count);
}

}  // namespace trov
