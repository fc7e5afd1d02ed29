/*
 * Turns a pax command line into the program's settings. The parser first writes the pax presets,
 * splits letter clusters, counts the file arguments and then lets the option table fill both the
 * global settings and a small record of letters that cannot be judged alone. Once the whole line
 * is read, that record and the file count decide the mode and the remaining settings, and the
 * checks run last. The help and usage texts are printed from here as well.
 */
#include "personalities/pax.h"

#include <string>

#include "base/messages.h"
#include "base/settings.h"
#include "driver/check_settings.h"
#include "driver/features.h"
#include "driver/file_args.h"
#include "driver/options/option_values.h"
#include "personalities/common_block.h"
#include "personalities/letter_clusters.h"

namespace trov {
namespace {

// Built once and kept for the life of the program, because pax_walk_format() hands out a pointer
// into it. The added part starts with a comma, as entries are separated by commas. In
// split_clusters() an entry ending in *, & or # takes a value, so "-rvf a.tar" becomes -r -v -f
// with a.tar as the value of -f, while -bz is an entry of its own and stays whole.
const std::string& option_format() {
    static const std::string f = std::string(COMMON_OPTIONS) +
                                 ",z,bz,r,w,a,b&,c,d,f&,H,i,k,L,l,n,o*,p&,s&,t,u,v+,x&,artype&,X";
    return f;
}

// Letters whose meaning depends on the whole line.
struct Local {
    int read = 0, write = 0, append = 0, no_descend = 0, interactive = 0, link = 0;
    int follow_args = 0, follow_all = 0, atime = 0, newer_only = 0;
    // Stays null unless -o is given, which is how the parser tells that it was used.
    const char* options = nullptr;
};

// The targets carry no option names, so their order has to follow option_format(): common options,
// compression, then 22 entries from r to X with 22 targets. Add or move an entry in both places.
// The targets point into `s` and `l`, which must outlive the parse.
OptTargets targets(Settings& s, Local& l) {
    OptTargets t;
    add_common_targets(t, s);
    add_compression_targets(t, s);
    t.insert(t.end(), {
        opt(&l.read), opt(&l.write), opt(&l.append), opt(block_size_option, &s), opt(&s.selection.notarg),
        opt(&l.no_descend), opt(archive_name_option, &s), opt(&l.follow_args), opt(&l.interactive),
        opt(&s.extraction.keep_old_files), opt(&l.follow_all), opt(&l.link), opt(&s.selection.pax_n),
        opt(&l.options), opt(pax_p_option, &s), opt(substitution_option, &s), opt(&l.atime),
        opt(&l.newer_only), opt(&s.diagnostics.verbose), opt(peer_header_type_callback, &s),
        opt(peer_header_type_callback, &s), opt(&s.selection.xdev),
    });
    return t;
}

void closing_note() {
    print_message("\nFor a more complete user interface use the tar type command interface.\n");
    print_message("See 'man trov'. The %s command is more or less limited to the\n", program_name());
    print_message("POSIX standard pax command line interface.\n");
}

void print_help() {
    print_usage_line();
    static const char* const lines[] = {
        "Cmd:\n",
        "\t<none>\t\tlist named files from tape\n",
        "\t-r\t\textract named files from tape\n",
        "\t-w\t\twrite archive with named files to tape\n",
        "\t-w -a\t\tupdate/replace named files to tape\n",
        "\t-r -w\t\tcopy named files to destination directory\n",
        "Options:\n",
        "\t-help\t\t(*) print this help\n",
        "\t-xhelp\t\t(*) print extended help\n",
        "\t-version\t(*) print version information and exit\n",
        "\t-b #\t\tset blocking factor to # Bytes (default 10240)\n",
        "\t-c\t\tinvert matching rules\n",
        "\t-d\t\tdo not descend directories\n",
        "\t-f nm\t\tuse 'nm' as tape instead of stdin/stdout\n",
        "\t-i\t\tdo interactive creation/extraction/renaming\n",
        "\t-k\t\tkeep existing files\n",
        "\t-l\t\tlink files rather than copying them\n",
        "\t-n\t\tone match per pattern only\n",
        "\t-o\t\toptions (none specified with SUSv2 / UNIX-98)\n",
        "\t-p string\tset privileges\n",
        "\t-s replstr\tApply ed like pattern substitution -s /old/new/gp on filenames\n",
        "\t-t\t\tTIME\n",
        "\t-u\t\treplace/restore files only if they are newer\n",
        "\t-v\t\tincrement verbose level\n",
        "\t-x header\tgenerate 'header' type archive (see -x help)\n",
        "\tartype=header\t(*) generate 'header' type archive (see artype=help)\n",
        "\t-X\t\tdo not descend mounting points\n",
        "\t-z\t\t(*) pipe input/output through gzip, does not work on tapes\n",
        "\t-bz\t\t(*) pipe input/output through bzip2, does not work on tapes\n",
        "\t-no-fifo\t(*) don't use a fifo to optimize data flow from/to tape\n",
        "\nAll options marked with (*) are not defined by POSIX.\n",
    };
    for (const char* line : lines) print_message("%s", line);
    closing_note();
}

void print_xhelp() { print_common_xhelp("-", "\nAll options above are not defined by POSIX.\n"); }

// Runs before the options are parsed, so that what the user gives is written over these values and
// not the other way round.
void apply_preset(Settings& s) {
    s.archive.default_header_type = 6;
    s.command_family = CommandFamily::pax;
    s.personality = Personality::pax;
    s.diagnostics.pax_ls = 1;
    s.selection.pax_match = 1;
    s.extraction.no_p = 1;
}

// The mode from -r, -w and -a; names come from standard input when the
// line gives none to write or append (or only the target directory to
// copy to).
void set_mode(Settings& s, const Local& l, int file_args) {
    // Without -w, -a has no effect on the mode: -a alone lists and -r -a extracts. With both -r
    // and -w the copy branch comes first, so -a is passed over there too.
    OperationSettings& op = s.operation;
    if (!l.read && !l.write) {
        op.list = 1;
    } else if (l.read && l.write) {
        op.copy = 1;
        // The one argument is the target directory, so "-r -w dir" reads its names from standard
        // input, while "-r -w a dir" has two arguments and copies a.
        if (file_args == 1) s.selection.list_file = "-";
    } else if (l.write && l.append) {
        (l.newer_only ? op.update : op.replace) = 1;
        if (file_args == 0) s.selection.list_file = "-";
    } else if (l.write) {
        op.create = 1;
        if (file_args == 0) s.selection.list_file = "-";
    } else {
        op.extract = 1;
    }
    // Covers copy, create, update and replace; when only reading, -t changes nothing here.
    if (l.write && l.atime) s.creation.reset_atime = 1;
}

}  // namespace

const char* pax_walk_format() { return option_format().c_str(); }

void pax_usage(int code) {
    print_usage_line();
    print_help_pointers("-");
    print_message("\nUse\t%s -x help\n", program_name());
    print_message("to get a list of valid archive header formats.\n");
    closing_note();
    exit_with(code);
}

void parse_pax_options(int* pargc, char*** pargv) {
    Settings& s = mutable_settings();
    apply_preset(s);
    Local l;
    OptTargets t = targets(s, l);
    // Splitting may replace the vector and change its length, so argc and argv are read from the
    // caller's pointers only afterwards.
    split_clusters(option_format(), pargc, pargv);
    int argc = *pargc;
    char** argv = *pargv;
    // Counted on the full line, before the parse moves its own copies `ac` and `av` forward.
    int file_args = count_file_args(argc - 1, argv + 1);
    int ac = argc - 1;
    char** av = argv + 1;
    int rc = parse_all_options(&ac, &av, option_format().c_str(), t);
    check_parse_result(rc, ac, av, pax_usage);
    // Help and version are handled before the refusals below, so a line with both -help and -l
    // still gets its help.
    handle_common_help(s, "tpax", print_help, print_xhelp);
    set_mode(s, l, file_args);
    if (l.no_descend) s.selection.no_descend = 1;
    if (l.interactive) s.selection.interactive = s.selection.pax_i = 1;
    // Both -l and -o are in the option table so that they are refused with a message of their own
    // and not as unknown options.
    if (l.link) refuse(pax_usage, "Unsupported option -l.\n");
    if (l.options) refuse(pax_usage, "SUSv2 / UNIX-98 does not specify any option for -o.\n");
    // Without -u, extraction replaces existing files even when they are
    // newer; not under -k, which an unconditional replace would override.
    s.extraction.unconditional = !l.newer_only && !s.extraction.keep_old_files;
    // And what is replaced is unlinked when it is in the way: a file where
    // a link, FIFO or directory goes.
    s.extraction.replace_in_way = 1;
    // Owners come back only when -p o or -p e asks for them.
    if (!s.extraction.pax_p_restore_owner) s.extraction.nochown = 1;
    // The bits are added to those already set, so -H and -L together add 0x30.
    if (l.follow_args) s.selection.walk_flags |= 0x10;
    if (l.follow_all) s.selection.walk_flags |= 0x20;
    // Directories named in a list read from standard input are descended.
    s.selection.dodesc = 1;

    CheckArgs ca;
    ca.dodesc = 1;
    ca.no_fifo = s.fifo.no_fifo;
    check_settings(ca);
    // A copy needs its target directory.
    check_too_few_arguments(file_args);
    refuse_unbuilt_features(s, FeatureCheck::options_checked);
    // Comes after the parse and the checks, so the value is 0 whatever they left there.
    s.selection.no_link_report = 0;
}

}  // namespace trov
