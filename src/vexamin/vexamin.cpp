/*
 * Runs the checker as a command: options are parsed, the banner is printed, standard input is
 * walked by check_archive, and the verdict goes to standard output and into the exit status. Each
 * path through vexamin_main ends in exit_with, so the function has no return statement and relies
 * on that call not coming back.
 */
#include "vexamin/vexamin.h"

#include <cstdio>
#include <unistd.h>

#include "base/getargs.h"
#include "base/messages.h"
#include "build_info.h"
#include "vexamin/archive_check.h"

namespace trov {
namespace {

constexpr const char* VEXAMIN_VERSION = "1.10";

void vexamin_usage() {
    const char* name = program_name();
    print_message("Usage:\t%s [options] < file\n", name);
    print_message("Options:\n");
    print_message("\t-help\t\tprint this help\n");
    print_message("\t-v\t\tprint all filenames during verification\n");
    print_message("\n%s checks stdin fore compliance with the POSIX.1-1990 TAR standard\n", name);
}

void print_banner() {
    std::printf("vexamin %s (%s-%s-%s)\n\n", VEXAMIN_VERSION, TROV_BUILD_CPU, TROV_BUILD_VENDOR, TROV_BUILD_OS);
    std::printf("Copyright (C) the trov developers\n");
    std::printf("This program comes with ABSOLUTELY NO WARRANTY, to the extent permitted by law;\n");
    std::printf("not even for MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.\n");
    std::printf("\nTesting for POSIX.1-1990 TAR compliance...\n");
}

}  // namespace

int vexamin_main(int argc, char** argv) {
    remember_args(argc, argv);
    int help = 0, verbose = 0;
    int ac = argc - 1;
    char** av = argv + 1;
    // Both spellings of the help option set the same variable. After a failure av[0] is taken as
    // the offending argument, with an empty text when none is left.
    if (parse_all_options(&ac, &av, "help,h,v", {opt(&help), opt(&help), opt(&verbose)}) < 0) {
        warn_code(EXIT_USAGE, "Bad Option: '%s'.\n", ac > 0 ? av[0] : "");
        vexamin_usage();
        exit_with(EXIT_USAGE);
    }
    if (help) {
        vexamin_usage();
        exit_with(0);
    }
    print_banner();
    // Standard input is read with plain reads: POSIX has no text mode to leave.
    bool compliant = vex::check_archive(STDIN_FILENO, stdout, verbose != 0);
    std::puts(compliant ? "No deviations from POSIX.1-1990 TAR standard found."
                        : ">>> Archive is not POSIX.1-1990 TAR standard compliant.");
    // Scripts can rely on the status: 0 for a compliant archive, 1 for deviations or an incomplete
    // one.
    exit_with(compliant ? 0 : 1);
}

}  // namespace trov
