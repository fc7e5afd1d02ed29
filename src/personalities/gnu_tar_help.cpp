/*
 * Prints the help and usage texts of the GNU tar command line. The usage text is short, points to
 * the fuller help and ends the program with the caller's code, while the two help printers return
 * to their caller. The plain help joins a list of command forms and common options with the long
 * table of GNU options, and both it and the usage text finish with the same closing note. The
 * extended help leaves its option list to a printer shared with the pax command line and supplies
 * just the dash prefix and a last line.
 */
#include "base/messages.h"
#include "personalities/common_block.h"
#include "personalities/gnu_tar.h"

namespace trov {
namespace {

// The GNU tar options, accepted here or not, with a line of explanation.
const char* const GNU_SUMMARY[] = {
    "\nGNU tar help:\n",
    "Main operation mode:\n",
    "  -t, --list\t\t\tshow the members of an archive\n",
    "  -x, --extract, --get\t\trestore members from an archive\n",
    "  -c, --create\t\t\twrite a new archive\n",
    "  -d, --diff, --compare\t\tcompare the archive with the file system\n",
    "  -r, --append\t\t\tadd files at the end of an archive\n",
    "  -u, --update\t\t\tadd files newer than their archived copy\n",
    "  -A, --catenate\t\tadd the members of other archives\n",
    "      --concatenate\t\tthe same as -A\n",
    "      --delete\t\t\tremove members from an archive\n",
    "Operation modifiers:\n",
    "  -W, --verify\t\t\tread the archive back after writing it\n",
    "      --remove-files\t\tdelete files once they are archived\n",
    "  -k, --keep-old-files\t\tnever replace existing files on extraction\n",
    "  -U, --unlink-first\t\tremove a file before extracting over it\n",
    "      --recursive-unlink\tremove whole directories in the way\n",
    "  -S, --sparse\t\t\tstore files with holes compactly\n",
    "  -O, --to-stdout\t\twrite extracted data to standard output\n",
    "  -G, --incremental\t\told style incremental archives\n",
    "  -g, --listed-incremental\tincremental archives with a snapshot file\n",
    "      --ignore-failed-read\tunreadable files do not change the exit status\n",
    "      --overwrite\t\treplace existing files on extraction\n",
    "Handling of file attributes:\n",
    "      --owner=NAME\t\tarchive files as owned by NAME\n",
    "      --group=NAME\t\tarchive files as belonging to group NAME\n",
    "      --mode=CHANGES\t\tarchive files with modes changed by CHANGES\n",
    "      --atime-preserve\t\tkeep the access times of archived files\n",
    "  -m, --modification-time\tdo not restore modification times\n",
    "      --same-owner\t\trestore owners and groups\n",
    "      --no-same-owner\t\textracted files belong to the user\n",
    "      --numeric-owner\t\tuse numeric user and group ids only\n",
    "  -p, --same-permissions\trestore all permission bits\n",
    "      --preserve-permissions\tthe same as -p\n",
    "      --no-same-permissions\tapply the umask on extraction\n",
    "  -s, --same-order\t\tnames to extract are in archive order\n",
    "      --preserve-order\t\tthe same as -s\n",
    "      --preserve\t\tthe same as -p and -s together\n",
    "Device selection and switching:\n",
    "  -f, --file=ARCHIVE\t\tthe archive file or device\n",
    "      --force-local\t\tan archive name with a colon is local\n",
    "      --rsh-command=COMMAND\treach remote archives through COMMAND\n",
    "  -[0-7]\t\t\tselect a tape drive\n",
    "  -M, --multi-volume\t\tarchive on several volumes\n",
    "  -L, --tape-length=NUM\t\tvolumes of NUM x 1024 bytes\n",
    "  -F, --info-script=FILE\trun FILE at the end of each volume\n",
    "      --new-volume-script=FILE\tthe same as -F FILE\n",
    "      --volno-file=FILE\t\tkeep the volume number in FILE\n",
    "Device blocking:\n",
    "  -b, --blocking-factor=BLOCKS\trecords of BLOCKS x 512 bytes\n",
    "      --record-size=SIZE\trecords of SIZE bytes (a multiple of 512)\n",
    "  -i, --ignore-zeros\t\tgo on reading after zero blocks\n",
    "  -B, --read-full-records\tread whole records from pipes\n",
    "Archive format selection:\n",
    "  -V, --label=NAME\t\tgive the archive the volume name NAME\n",
    "  -o, --old-archive, --portability\twrite the old tar format\n",
    "      --posix\t\t\twrite the POSIX format\n",
    "  -j, --bzip2\t\t\tcompress and decompress with bzip2\n",
    "  -z, --gzip, --ungzip\t\tcompress and decompress with gzip\n",
    "  -Z, --compress, --uncompress\tcompress and decompress with compress\n",
    "      --use-compress-program=PROG\tcompress with PROG (PROG -d decompresses)\n",
    "Local file selection:\n",
    "  -C, --directory=DIR\t\tchange to DIR first\n",
    "  -T, --files-from=NAME\t\tread the names of files from NAME\n",
    "      --null\t\t\tnames read with -T end with a NUL byte\n",
    "      --exclude=PATTERN\t\tleave out names that match PATTERN\n",
    "  -X, --exclude-from=FILE\tleave out names that match a pattern in FILE\n",
    "      --anchored\t\tpatterns match from the start of a name\n",
    "      --no-anchored\t\tpatterns match after any '/'\n",
    "      --ignore-case\t\tpatterns ignore case\n",
    "      --no-ignore-case\t\tpatterns respect case\n",
    "      --wildcards\t\tpatterns have wildcards\n",
    "      --no-wildcards\t\tpatterns are plain text\n",
    "      --wildcards-match-slash\twildcards match '/'\n",
    "      --no-wildcards-match-slash\twildcards do not match '/'\n",
    "  -P, --absolute-names\t\tkeep leading '/'s in names\n",
    "  -h, --dereference\t\tarchive what symbolic links point to\n",
    "      --no-recursion\t\tdo not descend into directories\n",
    "  -l, --one-file-system\t\tstay on the file system of each argument\n",
    "  -K, --starting-file=NAME\tskip the members before NAME\n",
    "  -N, --newer=DATE\t\tonly files changed after DATE\n",
    "      --after-date=DATE\t\tthe same as -N\n",
    "      --newer-mtime=DATE\tonly files modified after DATE\n",
    "      --backup[=CONTROL]\tkeep copies of replaced files\n",
    "      --suffix=SUFFIX\t\tthe suffix of those copies\n",
    "Informative output:\n",
    "      --help\t\t\tshow this help\n",
    "      --version\t\t\tshow the version\n",
    "  -v, --verbose\t\t\tname the files processed\n",
    "      --checkpoint\t\tshow progress while reading\n",
    "      --totals\t\t\tshow the bytes written\n",
    "  -R, --block-number\t\tshow the block number of each member\n",
    "  -w, --interactive\t\task before every file\n",
    "      --confirmation\t\tthe same as -w\n",
};

}  // namespace

// The leading newline sets the note off from whatever was printed before it, so callers need not
// end with a blank line.
void print_gnu_tar_closing_note() {
    print_message("\nFor a more complete user interface use the trov type command interface.\n");
    // The name is filled in at run time, since this command line is started as gtar, gnutar or
    // another name beginning with g, and a fixed name would be wrong for some of them.
    print_message("See 'man trov'. The %s command is more or less limited to the\n", program_name());
    print_message("GNU tar command line interface.\n");
}

// The header declares this [[noreturn]], so exit_with() has to stay the last call and must not
// come back; returning from here would be undefined behaviour. The switch in personality_usage()
// relies on it too, as it has no break after the call.
void gnu_tar_usage(int code) {
    print_usage_line();
    // Two dashes are the prefix of the long options here, as in --help and --xhelp; pax_usage()
    // passes a single dash to the same function.
    print_help_pointers("--");
    print_message("\nUse\t%s -H help\n", program_name());
    print_message("to get a list of valid archive header formats.\n");
    print_gnu_tar_closing_note();
    exit_with(code);
}

// Takes no exit code and returns, so ending the program after the help is left to the caller.
void print_gnu_tar_help() {
    // The (*) marks are used in this list and not in GNU_SUMMARY, and the last entry explains
    // them, so new options go before that entry. Every string needs its comma: without one, two
    // neighbours are joined into a single element with no error. Descriptions start at column 24
    // with tab stops of eight; for -z the tabs and the two letters lead to 8, 10, 16 and 24.
    static const char* const lines[] = {
        "Cmd:\n",
        "\t-c/-u/-r\tcreate/update/replace archive with named files to tape\n",
        "\t-x/-t\t\textract/list named files from tape\n",
        "\t--copy\t\t(*) copy named files to destination directory\n",
        "\t--diff\t\tdiff archive against file system (see -xhelp)\n",
        "Options:\n",
        "\t--help\t\t(*) print this help\n",
        "\t--xhelp\t\tprint extended help\n",
        "\t--version\tprint version information and exit\n",
        "\tH=header\tgenerate 'header' type archive (see H=help)\n",
        "\t-z\t\tpipe input/output through gzip, does not work on tapes\n",
        "\t--bz\t\t(*) pipe input/output through bzip2, does not work on tapes\n",
        "\t--no-fifo\t(*) don't use a fifo to optimize data flow from/to tape\n",
        "\nAll options marked with (*) are not defined by GNU tar.\n",
    };
    print_usage_line();
    // The loop takes its length from the array, so a new line needs no count changed. The text is
    // passed through %s and not as the format, so a percent sign in a line would be printed as it
    // stands.
    for (const char* line : lines) print_message("%s", line);
    // In this table descriptions start at column 32: "  -t, --list" is 12 characters and takes
    // three tabs, "  -x, --extract, --get" is 22 and takes two. Entries that reach past that
    // column use one tab to the next stop.
    for (const char* line : GNU_SUMMARY) print_message("%s", line);
    print_gnu_tar_closing_note();
}

// The closing line speaks of the options "above", so it makes sense only when printed after the
// list.
void print_gnu_tar_xhelp() { print_common_xhelp("--", "\nAll options above are not defined by GNU tar.\n"); }

}  // namespace trov
