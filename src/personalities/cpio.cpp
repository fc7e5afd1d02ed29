/*
 * Turns a cpio command line into the common settings in one pass: presets first, then the parsed
 * options, then the rules that need the whole line. Options with a direct counterpart write
 * straight into Settings, while those that depend on others, or are refused, are gathered in a
 * Local that lives only for the parse. The mode is settled before the record sizes, because pass
 * mode picks its own blocking, and the general checks run once both are done. Usage errors and
 * refusals leave through cpio_usage, which does not return.
 */
#include "personalities/cpio.h"

#include <climits>
#include <string>
#include <utility>

#include "base/getargs.h"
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

// Each entry after COMMON_OPTIONS pairs by position with one target in targets(), so a letter
// added here needs its target at the same place there. The string is static because
// cpio_walk_format hands out a pointer into it.
const std::string& option_format() {
    static const std::string f =
        std::string(COMMON_OPTIONS) +
        ",z,bz,i,o,p,a,A,b,B,c,C&,d,E*,f,H&,artype&,I&,O&,k,l,L,m,M*,P,r,R,s,S,t,u,6,@,V,v";
    return f;
}

// Letters whose meaning depends on the whole line.
struct Local {
    // These are flags, not counters: a repeated letter leaves 1, so set_mode can add up the
    // commands.
    int copy_in = 0, copy_out = 0, swap = 0, big_records = 0, ascii = 0;
    int dirs = 0;  // -d: accepted, directories are made as needed anyway
    int link = 0, follow_all = 0, times = 0, reassign = 0, swap_bytes = 0, swap_halfwords = 0;
    int v6 = 0, xattrs = 0, special_verbose = 0, rename = 0;
    const char* message = nullptr;
    // -1 means that -C was not given. 0 is a given value: it still conflicts with -B but sets no
    // size.
    int64_t block_bytes = -1;
};

// Reads the value of -C. The unit is 1, so a plain 5120 means bytes here, not blocks; malformed or
// negative input returns -1 and leaves the target alone.
int byte_size_option(const char* value, void* arg, int*, char***) {
    int64_t v;
    if (!parse_size(value, 1, &v) || v < 0) return -1;
    *static_cast<int64_t*>(arg) = v;
    return 1;
}

OptTargets targets(Settings& s, Local& l) {
    OptTargets t;
    add_common_targets(t, s);
    add_compression_targets(t, s);
    // Same order as the letters in option_format(). The doubled callbacks are no slip: -H and
    // artype= share one, and so do -I and -O, which therefore both just name the archive, whatever
    // the direction.
    t.insert(t.end(), {
        opt(&l.copy_in), opt(&l.copy_out), opt(&s.operation.copy), opt(&s.creation.reset_atime),
        opt(&s.operation.replace), opt(&l.swap), opt(&l.big_records), opt(&l.ascii),
        opt(byte_size_option, &l.block_bytes), opt(&l.dirs), opt(&s.selection.list_file),
        opt(&s.selection.notarg), opt(peer_header_type_callback, &s), opt(peer_header_type_callback, &s),
        opt(archive_name_option, &s), opt(archive_name_option, &s), opt(&s.archive.ignore_checksum_errors),
        opt(&l.link), opt(&l.follow_all), opt(&l.times), opt(&l.message), opt(&s.metadata.acl), opt(&l.rename),
        opt(&l.reassign), opt(&l.swap_bytes), opt(&l.swap_halfwords), opt(&s.operation.list),
        opt(&s.extraction.unconditional), opt(&l.v6), opt(&l.xattrs), opt(&l.special_verbose),
        // A flag here: -vv is no more verbose than -v.
        opt(&s.diagnostics.verbose),
    });
    return t;
}

void closing_note() {
    print_message("\nFor a more complete user interface use the tar type command interface.\n");
    print_message("See 'man trov'. The %s command is more or less limited to the\n", program_name());
    print_message("SUSv2 standard cpio command line interface.\n");
}

void print_help() {
    print_usage_line();
    static const char* const lines[] = {
        "Cmd:\n",
        "\t-o\t\tCopy out (write files to an archive)\n",
        "\t-i\t\tCopy in (extract files from archive)\n",
        "\t-it\t\tList (files from archive)\n",
        "\t-p\t\tPass (copy files to different location)\n",
        "Options:\n",
        "\t-help\t\t(*) print this help\n",
        "\t-xhelp\t\t(*) print extended help\n",
        "\t-version\t(*) print version information and exit\n",
        "\t-a\t\treset access time after storing file\n",
        "\t-A\t\t(+) append to an existing archive\n",
        "\t-b\t\t(+) swap bytes and halfwords\n",
        "\t-B\t\tblock input/output to 5120 bytes records\n",
        "\t-c\t\twrite/read header information in character form\n",
        "\t-C #\t\t(+) set (input/output) block size to #\n",
        "\t-d\t\tcreate directories as needed\n",
        "\t-E name\t\t(+) read filenames from named file\n",
        "\t-f\t\tinvert matching rules\n",
        "\t-H header\t(+) generate 'header' type archive (see -H help)\n",
        "\tartype=header\t(*) generate 'header' type archive (see artype=help)\n",
        "\t-I nm\t\t(+) use 'nm' as tape instead of stdin/stdout\n",
        "\t-k\t\t(+) inore errors - skip corrupt data\n",
        "\t-l\t\tlink files rather than copying them\n",
        "\t-L\t\t(+) follow symbolic links as if they were files\n",
        "\t-m\t\trestore access and modification time\n",
        "\t-M message\t(+) message to use when switching media\n",
        "\t-O nm\t\t(+) use 'nm' as tape instead of stdin/stdout\n",
        "\t-P\t\t(+) handle access control lists\n",
        "\t-r\t\tdo interactive creation/extraction/renaming\n",
        "\t-R nm\t\t(+) reassign ownership and group information\n",
        "\t-s\t\t(+) swap bytes\n",
        "\t-S\t\t(+) swap halfwords\n",
        "\t-t\t\twrite a table of contents\n",
        "\t-u\t\trestore files unconditionally\n",
        "\t-v\t\tincrement verbose level\n",
        "\t-V\t\t(+) special verbose\n",
        "\t-6\t\t(+) UNIX V6 binary cpio compatibility\n",
        "\t-@\t\t(+) manage extended file attributes\n",
        "\t-z\t\t(*) pipe input/output through gzip, does not work on tapes\n",
        "\t-bz\t\t(*) pipe input/output through bzip2, does not work on tapes\n",
        "\t-no-fifo\t(*) don't use a fifo to optimize data flow from/to tape\n",
        "\nAll options marked with (*) are neither defined by SUSv2 nor by SVr4.\n",
        "All options marked with (+) are SVr4 extensions.\n",
        "\nThe -c option is compatible to SVr4 cpio and thus is equivalent to -Hasc.\n",
        "If you like the archive type from SUSv2 cpio -c, use -Hcpio instead.\n",
    };
    // Printed through "%s", so a percent sign in a help line would stay plain text.
    for (const char* line : lines) print_message("%s", line);
    closing_note();
}

void print_xhelp() { print_common_xhelp("-", "\nAll options above are not defined by SUSv2 nor by SVr4.\n"); }

// Has to run before the parse, since it assigns without looking and would overwrite what the
// options set.
void apply_preset(Settings& s) {
    s.archive.default_header_type = 18;
    s.command_family = CommandFamily::cpio;
    s.personality = Personality::cpio;
    s.selection.pax_match = 1;
    s.extraction.restore_permissions = 1;
    s.extraction.xdir = 1;
    // Counted in 512-byte units. set_records takes a factor of 1 in pass mode as not chosen.
    s.archive.blocking_factor = 1;
}

void refuse_if(bool given, const char* line) {
    if (given) refuse(cpio_usage, line);
}

void set_mode(Settings& s, const Local& l) {
    OperationSettings& op = s.operation;
    // Counts distinct commands: -i alone gives 1, -i with -o gives 2 and is refused, and -t alone
    // gives 0, as it is no command of its own.
    int commands = l.copy_in + l.copy_out + op.copy;
    if (commands > 1) refuse(cpio_usage, "Too many commands, only one of -i -o or -p is allowed.\n");
    if (commands == 0) refuse(cpio_usage, "Missing command, one of -i, -o or -p must be specified.\n");
    // With -o or -p the table would take the place of the archive or copy.
    if (op.list && !l.copy_in) refuse(cpio_usage, "Option -t only goes with -i.\n");
    if (l.copy_in && !op.list) op.extract = 1;
    // A listing drops -a, so -it leaves access times to the system.
    if (l.copy_in && op.list) s.creation.reset_atime = 0;
    // Read back, the file's lines are patterns as those of the command line.
    if (l.copy_in) std::swap(s.selection.argument_file, s.selection.list_file);
    // With -A the append is the one mode: the check that follows makes it
    // create too, and would count -o as a second command.
    bool appends = op.update || op.replace;
    if (l.copy_out && !appends) op.create = 1;
    // Copy-out and pass mode take the file names from standard input ("-") unless -E named a list.
    if ((l.copy_out || op.copy) && !s.selection.list_file) s.selection.list_file = "-";
    // Must be set before parse_cpio_options copies no_fifo into the arguments of check_settings.
    if (appends) s.fifo.no_fifo = 1;
}

// Works out the blocking factor from -B or -C and refuses combinations that would set the size
// twice. Without either the preset stays, except in pass mode.
void set_records(Settings& s, const Local& l) {
    ArchiveSettings& ar = s.archive;
    refuse_if(l.swap, "Unsupported option -b.\n");
    if (l.big_records) {
        // The test is >= 0, not > 0, so that even "-C 0" counts as given beside -B.
        refuse_if(l.block_bytes >= 0 || ar.block_size_given, "Only one of -B -C bs=.\n");
        ar.blocking_factor = 10;
    }
    if (l.block_bytes > 0) {
        refuse_if(ar.block_size_given, "Only one of -B -C bs=.\n");
        refuse_if(l.block_bytes > INT32_MAX, "Blocksize used with -C too large.\n");
        // 5120 bytes give a factor of 10, the same as -B. The division rounds down; the exact byte
        // count reaches check_settings separately through blocks_bytes.
        ar.blocking_factor = static_cast<int>(l.block_bytes / 512);
    }
    // Pass mode goes from the preset to 20 units, 20 * 512 = 10240 bytes.
    if (s.operation.copy && ar.blocking_factor == 1) ar.blocking_factor = 20;
}

// The names come from the list; the one argument left is where they go.
// Without it the copy would land in the current directory, onto the
// files themselves.
void check_pass_target(const Settings& s, int argc, char** argv) {
    // Skips argv[0] and counts what is left beside the options. Both none and two or more are
    // refused.
    if (s.operation.copy && count_file_args(argc - 1, argv + 1) != 1)
        refuse(cpio_usage, "Pass mode needs exactly one target directory.\n");
}

}  // namespace

const char* cpio_walk_format() { return option_format().c_str(); }

void cpio_usage(int code) {
    print_usage_line();
    print_help_pointers("-");
    print_message("\nUse\t%s -H help\n", program_name());
    print_message("to get a list of valid archive header formats.\n");
    closing_note();
    exit_with(code);
}

void parse_cpio_options(int* pargc, char*** pargv) {
    Settings& s = mutable_settings();
    apply_preset(s);
    Local l;
    OptTargets t = targets(s, l);
    // Comes before ac and av are taken, because splitting clusters may replace the vector and its
    // count.
    split_clusters(option_format(), pargc, pargv);
    int ac = *pargc - 1;
    char** av = *pargv + 1;
    int rc = parse_all_options(&ac, &av, option_format().c_str(), t);
    check_parse_result(rc, ac, av, cpio_usage);
    // Comes before set_mode, or a plain -help would end in the "Missing command" error.
    handle_common_help(s, "tcpio", print_help, print_xhelp);
    set_mode(s, l);
    set_records(s, l);
    check_pass_target(s, *pargc, *pargv);
    if (l.ascii) {
        // Zero means that no header type was chosen. A type set by -H or artype= is never
        // overridden by -c; the pair is refused.
        refuse_if(s.archive.header_type != 0, "Only one of -c -H.\n");
        s.archive.header_type = 21;
    }
    // These letters stay in the option table so that they get a message of their own instead of
    // "Bad Option". The first one found in this order ends the run.
    refuse_if(l.link, "Unsupported option -l.\n");
    refuse_if(l.message, "Unsupported option -M.\n");
    refuse_if(l.reassign, "Unsupported option -R.\n");
    refuse_if(l.swap_bytes, "Unsupported option -s.\n");
    refuse_if(l.swap_halfwords, "Unsupported option -S.\n");
    refuse_if(l.v6, "Unsupported option -6.\n");
    refuse_if(l.xattrs, "Unsupported option -@.\n");
    refuse_if(l.special_verbose, "Unsupported option -V.\n");
    if (l.rename) s.selection.interactive = s.selection.pax_i = 1;
    // Every symbolic link is followed, as -pax-L does.
    if (l.follow_all) s.selection.walk_flags |= 0x20;
    // Times are restored only with -m; without it extracted files are not given the archived ones.
    s.extraction.no_restore_times = !l.times;
    // What the newer rule (or -u) lets go is unlinked when it is in the
    // way, as copy-in does: a file where a link, FIFO or directory goes.
    s.extraction.replace_in_way = 1;

    CheckArgs ca;
    ca.no_fifo = s.fifo.no_fifo;
    // Passed on only for a positive -C; otherwise the default of CheckArgs stands.
    if (l.block_bytes > 0) ca.blocks_bytes = l.block_bytes;
    check_settings(ca);
    refuse_unbuilt_features(s, FeatureCheck::options_checked);
    // Assigned after the checks, so it ends as 0 whatever the steps before left in it.
    s.selection.no_link_report = 0;
}

}  // namespace trov
