#include "personalities/solaris_tar.h"

#include <string>

#include "base/errctl.h"
#include "base/messages.h"
#include "base/settings.h"
#include "driver/check_settings.h"
#include "driver/features.h"
#include "driver/file_args.h"
#include "driver/options/defaults.h"
#include "driver/options/option_values.h"
#include "personalities/common_block.h"

namespace trov {
namespace {

const std::string& option_format() {
    static const std::string f = std::string("C*,") + COMMON_OPTIONS +
                                 ",copy,diff,O,z,bz,c,r,t,u,x,b&,B,D,e,E,f&,F,h,I*,i,k&,l,m,n,o,p,P,q,v+,w,X*,@,?";
    return f;
}

// Options whose meaning is kept until the whole line is read.
struct Local {
    int old_format = 0, data_change_warn = 0, refuse_E = 0, follow_all = 0, refuse_n = 0;
    int permissions = 0, refuse_q = 0, refuse_at = 0;
    const char* refuse_I = nullptr;
    const char* refuse_X = nullptr;
    char drive = 0;
};

OptTargets targets(Settings& s, Local& l) {
    OptTargets t{opt(&s.selection.change_directory)};
    add_common_targets(t, s);
    t.insert(t.end(), {opt(&s.operation.copy), opt(&s.operation.diff), opt(&l.old_format)});
    add_compression_targets(t, s);
    t.insert(t.end(), {
        opt(&s.operation.create), opt(&s.operation.replace), opt(&s.operation.list), opt(&s.operation.update),
        opt(&s.operation.extract), opt(block_count_option, &s), opt(&s.archive.read_full_records),
        opt(&l.data_change_warn), opt(&s.diagnostics.abort_on_error), opt(&l.refuse_E),
        opt(archive_name_option, &s),
        // A flag here: -FF excludes no more than -F.
        opt(&s.selection.exclude_level), opt(&l.follow_all), opt(&l.refuse_I),
        opt(&s.archive.ignore_checksum_errors), opt(volume_kbytes_option, &s), opt(&s.selection.no_link_report),
        opt(&s.extraction.no_restore_times), opt(&l.refuse_n), opt(&s.extraction.nochown), opt(&l.permissions),
        opt(&s.creation.no_dirslash), opt(&l.refuse_q), opt(&s.diagnostics.verbose), opt(&s.selection.interactive),
        opt(&l.refuse_X), opt(&l.refuse_at), opt(&l.drive),
    });
    return t;
}

void closing_note() {
    print_message("\nFor a more complete user interface use the tar type command interface.\n");
    print_message("See 'man trov'. The %s command is more or less limited to the\n", program_name());
    print_message("Solaris tar command line interface.\n");
}

void print_help() {
    print_usage_line();
    print_message("Cmd:\n");
    print_message("\t-c/-u/-r\tcreate/update/replace archive with named files to tape\n");
    print_message("\t-x/-t\t\textract/list named files from tape\n");
    print_message("\t--copy\t\t(*) copy named files to destination directory\n");
    print_message("\t--diff\t\t(*) diff archive against file system (see -xhelp)\n");
    print_message("Options:\n");
    print_message("\t--help\t\t(*) print this help\n");
    print_message("\t--xhelp\t\t(*) print extended help\n");
    print_message("\t--version\t(*) print version information and exit\n");
    static const char* const lines[] = {
        "\t-b #\t\tset blocking factor to #x512 Bytes (default 20)\n",
        "\t-B\t\tperform multiple reads (needed on pipes)\n",
        "\t-D\t\ttreat data change errors as warnings only\n",
        "\t-e\t\texit immediately if unexpeted errors ocur\n",
        "\t-E\t\tXXX Not implemented\n",
        "\t-f nm\t\tuse 'nm' as tape instead of stdin/stdout\n",
        "\t-F,-FF,-FFF,...\tdo not store/create SCCS/RCS, core and object files\n",
        "\t-h\t\tfollow symbolic links as if they were files\n",
        "\t-I yy\t\tXXX Not implemented\n",
        "\t-i\t\tignore checksum errors\n",
        "\t-k yy\t\tXXX Not implemented\n",
        "\t-l\t\tprint a message if not all links are dumped\n",
        "\t-m\t\tdo not restore access and modification time\n",
        "\t-n\t\tXXX Not implemented\n",
        "\t-o\t\tdo not restore owner and group\n",
        "\t-O\t\t(*)be compatible to old tar (except for checksum bug)\n",
        "\t-p\t\trestore filemodes of directories\n",
        "\t-P\t\tXXX Not implemented\n",
        "\t-q\t\tXXX Not implemented\n",
        "\t-v\t\tincrement verbose level\n",
        "\t-w\t\tdo interactive creation/extraction/renaming\n",
        "\t-X yy\t\tXXX Not implemented\n",
        "\t-@\t\tXXX Not implemented\n",
        "\t-[0-7]\t\tSelect an alternative tape drive\n",
        "\t-z\t\t(*) pipe input/output through gzip, does not work on tapes\n",
        "\t--bz\t\t(*) pipe input/output through bzip2, does not work on tapes\n",
        "\t--no-fifo\t(*) don't use a fifo to optimize data flow from/to tape\n",
        "\nAll options marked with (*) are not defined by Solaris tar.\n",
    };
    for (const char* line : lines) print_message("%s", line);
    closing_note();
}

void print_xhelp() { print_common_xhelp("--", "\nAll options above are not defined by Solaris tar.\n"); }

void apply_preset(Settings& s) {
    s.archive.default_header_type = 6;
    s.command_family = CommandFamily::tar_like;
    s.personality = Personality::suntar;
    s.selection.bsdchdir = 1;
    s.extraction.unconditional = 1;
    s.archive.drive_digit = 0;
}

}  // namespace

const char* solaris_tar_walk_format() {
    static const std::string f = option_format().substr(3, option_format().size() - 4) + "0,1,2,3,4,5,6,7";
    return f.c_str();
}

void solaris_tar_usage(int code) {
    print_usage_line();
    print_help_pointers("--");
    closing_note();
    exit_with(code);
}

void parse_solaris_tar_options(int argc, char** argv) {
    Settings& s = mutable_settings();
    apply_preset(s);
    Local l;
    OptTargets t = targets(s, l);
    int ac = argc - 1;
    char** av = argv + 1;
    int rc = parse_all_options(&ac, &av, option_format().c_str(), t);
    check_parse_result(rc, ac, av, solaris_tar_usage);
    check_drive_digit(l.drive, solaris_tar_usage);
    s.archive.drive_digit = l.drive;
    handle_common_help(s, "suntar", print_help, print_xhelp);
    if (l.data_change_warn) add_error_rule_line("WARN|GROW|SHRINK *");
    if (l.refuse_E) refuse(solaris_tar_usage, "The -E option is not yet implemented.\n");
    if (l.refuse_I) refuse(solaris_tar_usage, "The -I option is not yet implemented.\n");
    if (l.refuse_n) refuse(solaris_tar_usage, "The -n option is not yet implemented.\n");
    if (l.permissions) s.extraction.restore_permissions = s.metadata.acl = 1;
    if (l.refuse_q) refuse(solaris_tar_usage, "The -q option is not yet implemented (as in Sun tar).\n");
    if (l.refuse_X) refuse(solaris_tar_usage, "The -X option is not yet implemented.\n");
    if (l.refuse_at) refuse(solaris_tar_usage, "The -@ option is not yet implemented.\n");
    // Every symbolic link is followed, as -pax-L does.
    if (l.follow_all) s.selection.walk_flags |= 0x20;

    CheckArgs ca;
    ca.old_format = l.old_format;
    ca.use_tape_variable = 1;
    ca.drive_digit = s.archive.drive_digit;
    ca.no_fifo = s.fifo.no_fifo;
    check_settings(ca);
    refuse_unbuilt_features(s, FeatureCheck::options_checked);
    check_too_few_arguments(count_file_args(argc - 1, argv + 1));
    apply_fifo_defaults(&s.fifo.size, tar_defaults_file_name());
}

}  // namespace trov
