// The usage text of find expressions.
#include <cstdio>

#include "base/messages.h"
#include "find/find.h"

namespace trov {
namespace {

// Holds the help for find expressions as a table of ready-made lines and prints it to standard
// error before ending the program with the caller's exit code. The table is text only and steers
// nothing in the parser, so a new primary needs its line here besides its entries in FindToken and
// TOKENS. Each string carries its own newline, and a leading '*' marks an extension, as the
// closing lines of the text explain.
const char* const USAGE_LINES[] = {
    "Options:\n",
    "\t-H\tfollow symbolic links encountered on command line\n",
    "\t-L\tfollow all symbolic links\n",
    "*\t-P\tdo not follow symbolic links (default)\n",
    "*\t-help\tPrint this help.\n",
    "*\t-version Print version number.\n",
    "Operators in decreasing precedence:\n",
    "\t( )\tgroup an expression\n",
    "\t!, -a, -o negate a primary (unary NOT), logical AND, logical OR\n",
    "Primaries:\n",
    "*\t-acl\t      TRUE if the file has additional ACLs defined\n",
    "\t-atime #      TRUE if st_atime is in specified range\n",
    "*\t-chgrp gname/gid always TRUE, sets st_gid to gname/gid\n",
    "*\t-chmod mode/onum always TRUE, sets permissions to mode/onum\n",
    "*\t-chown uname/uid always TRUE, sets st_uid to uname/uid\n",
    "\t-ctime #      TRUE if st_ctime is in specified range\n",
    "\t-depth\t      evaluate directory content before directory (always TRUE)\n",
    "\t-exec program [argument ...] \\;\n",
    "\t-exec program [argument ...] {} +\n",
    "*\t-false\t      always FALSE\n",
    "*\t-follow\t      outdated: follow all symbolic links (always TRUE)\n",
    "*\t-fstype type  TRUE if st_fstype matches type\n",
    "\t-group gname/gid TRUE if st_gid matches gname/gid\n",
    "*\t-inum #\t      TRUE if st_ino is in specified range\n",
    "*\t-linkedto path TRUE if the file is linked to path\n",
    "\t-links #      TRUE if st_nlink is in specified range\n",
    "*\t-lname glob   TRUE if symlink name matches shell glob\n",
    "*\t-local\t      TRUE if st_fstype does not match remote fs types\n",
    "*\t-lpat pattern TRUE if symlink name matches pattern\n",
    "*\t-ls\t      list files similar to 'ls -ilds' (always TRUE)\n",
    "*\t-maxdepth #   descend at most # directory levels (always TRUE)\n",
    "*\t-mindepth #   start tests at directory level # (always TRUE)\n",
    "\t-mtime #      TRUE if st_mtime is in specified range\n",
    "\t-name glob    TRUE if path component matches shell glob\n",
    "\t-newer file   TRUE if st_mtime newer then mtime of file\n",
    "\t-newerXY file TRUE if [acm]time (X) newer then [acm]time (Y) of file\n",
    "\t-nogroup      TRUE if not in group database\n",
    "\t-nouser       TRUE if not in user database\n",
    "\t-ok program [argument ...] \\;\n",
    "*\t-pat pattern  TRUE if path component matches pattern\n",
    "*\t-path glob    TRUE if full path matches shell glob\n",
    "\t-perm mode/onum TRUE if symbolic/octal permission matches\n",
    "*\t-ppat pattern TRUE if full path matches pattern\n",
    "\t-print\t      print file names line separated to stdout (always TRUE)\n",
    "*\t-printnnl     print file names space separated to stdout (always TRUE)\n",
    "\t-prune\t      do not descent current directory (always TRUE)\n",
    "\t-size #\t      TRUE if st_size is in specified range\n",
    "*\t-sparse\t      TRUE if file appears to be sparse\n",
    "*\t-true\t      always TRUE\n",
    "\t-type c\t      TRUE if file type matches, c is from (b c d D e f l p s)\n",
    "\t-user uname/uid TRUE if st_uid matches uname/uid\n",
    "*\t-xattr\t      TRUE if the file has extended attributes\n",
    "\t-xdev, -mount restrict search to current filesystem (always TRUE)\n",
    "Primaries marked with '*' are POSIX extensions.\n",
    "If path is omitted, '.' is used. If expression is omitted, -print is used.\n",
};

}  // namespace

// Does not return: bad_option in the parser is declared noreturn and relies on that. It is reached
// with 0 for -help and with EXIT_USAGE for a bad option, and the text goes to standard error in
// both cases, so standard output carries nothing but the results of the search.
void find_usage(int code) {
    std::fprintf(stderr, "Usage:\t%s [options] [path_1 ... path_n] [expression]\n", program_name());
    // fputs writes each line as it stands, so a '%' in the table would need no doubling. The loop
    // takes its bounds from the array, so lines can be added or dropped without keeping a count.
    for (const char* line : USAGE_LINES) std::fputs(line, stderr);
    // Pushes the text out before the exit, whatever buffering the stream has been given.
    std::fflush(stderr);
    exit_with(code);
}

}  // namespace trov
