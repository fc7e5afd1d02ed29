/*
 * Prints the usage line, the two option lists and the short hint shown after a refused option. The
 * lists are tables of option and text pairs that one loop prints, while lines needing a run-time
 * value or a number pair are written by hand ahead of the table. parse_own_options passes both
 * list printers to handle_help_and_version, which runs the one asked for and then exits, and it
 * calls own_usage itself on a bad option. The tables have no tie to own_option_format, so a change
 * to the accepted options has to be repeated here by hand.
 */
#include "base/messages.h"
#include "base/settings.h"
#include "driver/options/own_options.h"

namespace trov {
namespace {

// Opens both help lists. own_usage writes the same text itself, so new wording has to go into both
// places.
void usage_line() {
    print_message("Usage:\t%s cmd [options] [-find] file1 ... filen [find expression]\n", program_name());
}

// One row of a help list. Both pointers refer to string literals, so they stay good for the whole
// run and no row owns memory.
struct HelpLine {
    // May hold several spellings at once: "file=nm,f=nm" is one row here but two entries, file&
    // and f&, in own_option_format.
    const char* option;
    // A leading tab lines up the text of a short option. With tab stops eight columns apart,
    // "-help" runs from column 8 to 13, the tab from print_lines moves to 16 and the leading tab
    // to 24. "blocks=#,b=#" ends at column 20, so the tab from print_lines reaches 24 alone.
    const char* text;
};

// Rows appear under -help in this order, after the command block that print_own_help writes. A row
// need not match an entry of the parser: "-[0-7]" arrives through the final "?" entry and is
// checked in parse_own_options, and "-F,-FF,-FFF,..." is the one entry "F+".
const HelpLine basic_options[] = {
    {"-help", "\tprint this help"},
    {"-xhelp", "\tprint a list of extended options"},
    {"-version", "\tprint version information and exit"},
    {"blocks=#,b=#", "set blocking factor to #x512 Bytes (default 20)"},
    {"file=nm,f=nm", "use 'nm' as tape instead of stdin/stdout"},
    {"-T", "\tuse $TAPE as tape instead of stdin/stdout"},
    {"-[0-7]", "\tselect archive and sizes from the default file"},
    {"-fifo/-no-fifo", "use/don't use a fifo to optimize data flow from/to tape"},
    {"-v", "\tincrement verbose level"},
    {"-block-number", "print the block numbers where the member headers are located"},
    {"-tpath", "\tuse with -t to list path names only"},
    {"H=header", "generate 'header' type archive (see H=help)"},
    {"artype=header", "generate 'header' type archive (see artype=help)"},
    {"-print-artype", "check and print archive and compression type on one line and exit"},
    {"C=dir", "\tperform a chdir to 'dir' before storing next file"},
    {"-bsdchdir", "make C=dir apply only to the next file argument"},
    {"-find", "\tOption separator: Use find command line to the right"},
    {"-Z", "\tpipe input/output through compress"},
    {"-z", "\tpipe input/output through gzip"},
    {"-j,-bz", "\tpipe input/output through bzip2"},
    {"compress-program=name", "pipe input/output through program 'name' (e.g. xz, zstd)"},
    {"-B", "\tperform multiple reads (needed on pipes)"},
    {"-i", "\tignore checksum errors"},
    {"-d", "\tdo not store/create directories"},
    {"-m", "\tdo not restore access and modification time"},
    {"-o,-nochown", "do not restore owner and group"},
    {"-pax-p string", "use pax like privileges set up"},
    {"-a,-atime", "reset access time after storing file"},
    {"-p", "\trestore filemodes of directories"},
    {"-no-p", "\tdo not restore file permissions"},
    {"-l", "\tdo not print a message if not all links are dumped"},
    {"-h,-L", "\tfollow symbolic links as if they were files"},
    {"-pax-L", "\tfollow symbolic links as if they were files (pax style)"},
    {"-pax-H", "\tfollow symbolic links on cmdline as if they were files"},
    {"-D", "\tdo not descend directories"},
    {"-M,-xdev", "do not descend mounting points"},
    {"-w", "\tdo interactive creation/extraction/renaming"},
    {"-pax-i", "\tdo interactive creation/extraction/renaming (pax style)"},
    {"-O", "\tbe compatible to old tar (except for checksum bug)"},
    {"-P", "\tlast record may be partial (useful on cartridge tapes)"},
    {"-S", "\tdo not store/create special files"},
    {"-F,-FF,-FFF,...", "do not store/create SCCS/RCS, core and object files"},
    {"-U", "\trestore files unconditionally"},
};

// Rows for -xhelp, printed after the tardumps= and -qic lines. They are no full index of what the
// parser takes: -pax-P, -dump-cumulative and underscore spellings such as -force_hole are accepted
// without a row. -copy and -diff stand both here and in the command block of print_own_help, so
// their wording has two places to keep in step.
const HelpLine extended_options[] = {
    {"-debug", "\tprint additional debug messages"},
    {"xdebug=#,xd=#", "set extended debug level"},
    {"-pax-ls", "\tprint a pax type file listing"},
    {"level=dumplevel", "set current incremental dump level"},
    {"-wtardumps", "update file for tar dump dates if in dump mode"},
    {"-time", "\tprint timing info"},
    {"-no-statistics", "do not print statistics"},
    {"-fifostats", "print fifo statistics"},
    {"-numeric", "don't use user/group name from tape"},
    {"-copy", "\tcopy file trees through the fifo to a target directory"},
    {"-n", "\tshow what would be extracted, extract nothing"},
    {"-diff", "\tdiff archive against file system (see -xhelp)"},
    {"diffopts=optlst", "comma separated list of diff options"},
    {"fs-name=name", "use 'name' instead of the mount point in the volume header"},
    {"-force-hole", "try to extract all files with holes"},
    {"-sparse", "\thandle files with holes effectively on store/create"},
    {"-to-stdout", "extract files to stdout"},
    {"-wready", "wait for tape drive to become ready"},
    {"-force-remove", "force to remove non writable files"},
    {"-ask-remove", "ask to remove non writable files"},
    {"-remove-first", "remove files before extraction"},
    {"-remove-recursive", "remove files recursive"},
    {"-nullout", "simulate creating to /dev/null"},
    {"-onull", "\tsimulate creating to /dev/null"},
    {"-shm", "\tuse shared memory for the fifo"},
    {"fs=#", "\tset fifo size to #"},
    {"VOLHDR=name", "use name to generate a volume header"},
    {"list=name", "read filenames from named file"},
    {"pkglist=name", "read filenames and package data from named file"},
    {"-multivol", "read/write a multi volume archive"},
    {"new-volume-script=script", "call 'script' at end of each volume"},
    {"-force-local", "force local filename (don't interpret a ':' in the name)"},
    {"-restore", "for incremental restore: use the restore database"},
    {"-force-restore", "force incremental restore"},
    {"bs=#", "\tset (output) block size to #"},
    {"pattern=p,pat=p", "set matching pattern"},
    {"-dirmode", "write directories after the files they contain"},
    {"-dodesc", "descend directories found in a list= file"},
    {"-signed-checksum", "use signed chars to calculate checksum"},
    {"-xdir", "\textract dirs even if they are newer on disk"},
    {"-xdot", "\textract first '.' or './' dir even if it is newer on disk"},
    {"-k,-keep-old-files", "do not overwrite files"},
    {"-refresh-old-files", "only replace existing files, create none"},
    {"-refresh", "\tonly replace existing files, create none"},
    {"-/", "\tdon't strip leading '/'s from file names"},
    {"-..", "\tdon't skip filenames that contain '..' in non-interactive extract"},
    {"-secure-links", "don't extract links that start with '/' or contain '..'"},
    {"-no-dirslash", "don't append a slash to directory names"},
    {"-not,-V", "use those files which do not match pattern"},
    {"-match-tree", "do not scan the content of non matching dirs in create mode"},
    {"-pax-match", "use pax like pattern matching"},
    {"-pax-n", "\tonly one match per pattern allowed"},
    {"-notarg,-pax-c", "use those files which do not match file type pattern"},
    {"maxsize=#", "do not store file if it is bigger than # kBytes"},
    {"newer=name", "store only files which are newer than 'name'"},
    {"-ctime", "\tuse ctime for newer= option"},
    {"-nodump", "do not dump files that have the nodump flag set"},
    {"tsize=#", "set tape volume size to # 512 byte blocks"},
    {"-nowarn", "\tdo not print warning messages"},
    {"-newest", "\tfind newest file in archive"},
    {"-newest-file", "find newest regular file in archive"},
    {"-hpdev", "\tstore device numbers the non-POSIX way"},
    {"-modebits", "store all 16 bits of the file mode"},
    {"-copylinks", "copy hard and symlinks rather than linking"},
    {"-copyhardlinks", "copy hardlinks rather than linking"},
    {"-copysymlinks", "copy symlinks rather than linking"},
    {"-copydlinks", "copy the content of linked dirs"},
    {"-hardlinks", "extract symlinks as hardlinks"},
    {"-symlinks", "extract hardlinks as symlinks"},
    {"-acl", "\thandle access control lists"},
    {"-xattr", "\thandle extended file attributes"},
    {"-xattr-linux", "handle extended file attributes"},
    {"-xfflags", "handle extended file flags"},
    {"-link-dirs", "look for hard linked directories in create mode"},
    {"dumpdate=name", "use timestamp from name instead of current time"},
    {"-dump", "\tdump mode: store more inode metadata"},
    {"-cumulative", "make a cumulative incremental dump (relative to same level)"},
    {"-meta", "\tstore inode metadata only, no file contents"},
    {"-dumpmeta", "metadata only for files where only the status change time is newer"},
    {"-silent", "\tdo not print informational messages"},
    {"-lowmem", "\ttry to use less memory for operation"},
    {"-no-xheader", "do not read or write extended headers"},
    {"-no-fsync", "do not call fsync() for every extracted file"},
    {"-read0", "\tread null terminated list= files"},
    {"errctl=name", "read error control definitions from 'name'"},
    {"-e", "\tabort on all error conditions undefined by errctl="},
    {"-data-change-warn", "treat data/size changes in create mode as warnings only"},
    {"-prinodes", "print inode numbers in listings if the archive has them"},
    {"dir-owner=user", "intermediate created directories will be owned by 'user'"},
    {"dir-group=grp", "intermediate created directories will be owned by 'grp'"},
    {"umask=mask", "set the process umask (octal)"},
    {"s=replstr", "apply ed like pattern substitution -s /old/new/gp on filenames"},
    {"-I", "\tobsolete, use -w instead"},
};

// The caller has to supply the count, because an array passed as a pointer no longer carries its
// length. A count of zero prints nothing.
void print_lines(const HelpLine* lines, size_t count) {
    // The strings go in as arguments and not as the format, so a percent sign in a row would be
    // printed as it stands.
    for (size_t i = 0; i < count; i++) print_message("\t%s\t%s\n", lines[i].option, lines[i].text);
}

}  // namespace

// Points to the longer lists instead of printing them, then ends the run with the given code.
// parse_own_options relies on this not returning: its next steps take the options as accepted.
void own_usage(int code) {
    const char* n = program_name();
    print_message("Usage:\t%s cmd [options] [-find] file1 ... filen [find expression]\n", n);
    print_message("\nUse\t%s -help\n", n);
    print_message("and\t%s -xhelp\n", n);
    print_message("to get a list of valid cmds and options.\n");
    // H=help and diffopts=help are values of ordinary options, so they reach header_type_callback
    // and diffopts_option during parsing and never pass through handle_help_and_version.
    print_message("\nUse\t%s H=help\n", n);
    print_message("to get a list of valid archive header formats.\n");
    print_message("\nUse\t%s diffopts=help\n", n);
    print_message("to get a list of valid diff options.\n");
    exit_with(code);
}

// Returns after printing; the exit with code 0 is left to handle_help_and_version.
void print_own_help() {
    usage_line();
    print_message("Cmd:\n");
    print_message("\t-c/-u/-r\tcreate/update/replace named files to tape\n");
    print_message("\t-x/-t/-n\textract/list/trace named files from tape\n");
    print_message("\t-copy\t\tcopy named files to destination directory\n");
    print_message("\t-diff\t\tdiff archive against file system (see -xhelp)\n");
    print_message("Options:\n");
    // The division yields the row count only while basic_options is visible as an array. Applied
    // to a pointer it would still compile and give a wrong number.
    print_lines(basic_options, sizeof basic_options / sizeof basic_options[0]);
}

void print_own_xhelp() {
    usage_line();
    print_message("Extended options:\n");
    // Stands outside the table because the file name comes from the settings at run time, while
    // the table rows are constants.
    print_message("\ttardumps=name\tset file name for tar dump dates, default is %s\n", settings().dumps.tardumps);
    // Pairs of option number and size in kBytes. They have to agree with apply_qic_sizes, which
    // holds the same sizes in 512-byte blocks: 61440 kBytes here is 122880 blocks there, and
    // 512500 is 1025000.
    static const int qic[][2] = {{24, 61440}, {120, 128000}, {150, 153600}, {250, 256000}, {525, 512500}};
    // The first number completes the option name, so the first pair prints as -qic24. A further
    // size also needs an entry in own_option_format, its target, and a line in apply_qic_sizes.
    for (const auto& q : qic) print_message("\t-qic%d\t\tset tape volume size to %d kBytes\n", q[0], q[1]);
    print_lines(extended_options, sizeof extended_options / sizeof extended_options[0]);
}

}  // namespace trov
