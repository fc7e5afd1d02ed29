/*
 * Supplies what the alternative command lines share: option entries with the settings they write,
 * callbacks for size values, the error exits and the help text. An interface builds its option
 * string and its target list separately, and the parser pairs the two by position, so both have to
 * be put together in the same order. Errors go through the usage function the interface passes in,
 * with status EXIT_USAGE. No state is kept here between calls; parsed values land in the Settings
 * handed in.
 */
#include "personalities/common_block.h"

#include <climits>
#include <string>

#include "base/messages.h"
#include "driver/options/option_values.h"

namespace trov {

const char* const COMMON_OPTIONS =
    "help,xhelp,version,debug,xdebug#,xd#,time,no-statistics,fifostats,numeric,no-fifo,no-fsync,bs&,fs&,/,..,"
    "secure-links,acl,xfflags";

// One target for each entry of COMMON_OPTIONS, in its order. The xdebug level stands twice because
// "xdebug#" and "xd#" are two entries; dropping one would shift the later options onto their
// neighbours' settings.
void add_common_targets(OptTargets& t, Settings& s) {
    t.insert(t.end(), {
        opt(&s.operation.help), opt(&s.operation.xhelp), opt(&s.operation.version), opt(&s.diagnostics.debug),
        opt(&s.diagnostics.xdebug), opt(&s.diagnostics.xdebug), opt(&s.diagnostics.time),
        opt(&s.diagnostics.no_statistics), opt(&s.fifo.fifostats), opt(&s.metadata.numeric),
        opt(&s.fifo.no_fifo), opt(&s.extraction.no_fsync), opt(block_size_option, &s),
        opt(fifo_size_option, &s), opt(&s.extraction.abs_path), opt(&s.extraction.allow_dotdot),
        opt(&s.extraction.secure_links), opt(&s.metadata.acl), opt(&s.metadata.xfflags),
    });
}

void add_compression_targets(OptTargets& t, Settings& s) {
    t.push_back(opt(&s.archive.gzip));
    t.push_back(opt(&s.archive.bzip2));
}

void check_parse_result(int rc, int argc, char** argv, UsageFn usage) {
    if (rc >= 0) return;
    // With no argument left argv[0] is not read and the message shows an empty name.
    warn_code(-1, "Bad Option: %s.\n", argc > 0 ? argv[0] : "");
    usage(EXIT_USAGE);
}

void check_drive_digit(char digit, UsageFn usage) {
    // Zero means that no drive digit was given. '7' passes, '8' is refused.
    if (!digit || (digit >= '0' && digit <= '7')) return;
    warn_code(-1, "Bad Option: -%c.\n", digit);
    usage(EXIT_USAGE);
}

void refuse(UsageFn usage, const char* line, const char* second) {
    warn_code(-1, "%s", line);
    if (second) warn_code(-1, "%s", second);
    usage(EXIT_USAGE);
    // UsageFn does not promise to end the program, but this function is [[noreturn]]: the exit
    // must stay in case usage comes back.
    exit_with(EXIT_USAGE);
}

namespace {
// Returns 1 with the size in *out, or -1 with *out left as it was. Only a value above max gets a
// message here; a malformed or negative one just fails.
int size_into(const char* value, int64_t unit, int64_t max, int64_t* out) {
    int64_t v;
    if (!parse_size(value, unit, &v) || v < 0) return -1;
    if (v > max) {
        print_message("%s: Value %lld is too large for data type 'long'.\n", program_name(), static_cast<long long>(v));
        return -1;
    }
    *out = v;
    return 1;
}
}  // namespace

int block_count_option(const char* value, void* arg, int*, char***) {
    Settings& s = *static_cast<Settings*>(arg);
    // A plain 20 becomes 20 * 512 = 10240 bytes. 4194303 still fits with 2147483136; 4194304 gives
    // 2147483648, one above INT32_MAX, and fails.
    if (size_into(value, 512, INT32_MAX, &s.archive.block_size) < 0) return -1;
    s.archive.block_size_given = 1;
    return 1;
}

int volume_kbytes_option(const char* value, void* arg, int*, char***) {
    Settings& s = *static_cast<Settings*>(arg);
    int64_t v;
    // The limit can't be exceeded, so only malformed or negative values fail. The signed local is
    // there because volume_size is unsigned; a plain 5 stores 5120.
    if (size_into(value, 1024, INT64_MAX, &v) < 0) return -1;
    s.archive.volume_size = static_cast<uint64_t>(v);
    s.archive.volume_size_given = 1;
    return 1;
}

void print_usage_line() { print_message("Usage:\t%s cmd [options] file1 ... filen\n", program_name()); }

void print_help_pointers(const char* dashes) {
    print_message("\nUse\t%s %shelp\n", program_name(), dashes);
    print_message("and\t%s %sxhelp\n", program_name(), dashes);
    print_message("to get a list of valid cmds and options.\n");
}

void print_common_xhelp(const char* d, const char* closing) {
    print_usage_line();
    print_message("Extended options:\n");
    print_message("\t%sdebug\t\tprint additional debug messages\n", d);
    print_message("\txdebug=#,xd=#\tset extended debug level\n");
    print_message("\t-/\t\tdon't strip leading '/'s from file names\n");
    print_message("\t-..\t\tdon't skip filenames that contain '..' in non-interactive extract\n");
    print_message("\t%ssecure-links\tdon't extract links that start with '/' or contain '..'\n", d);
    print_message("\t%sacl\t\thandle access control lists\n", d);
    print_message("\t%sxfflags\thandle extended file flags\n", d);
    print_message("\tbs=#\t\tset (output) block size to #\n");
    print_message("\tfs=#\t\tset fifo size to #\n");
    print_message("\t%sno-fsync\tdo not call fsync() for each extracted file (may be dangerous)\n", d);
    print_message("\t%stime\t\tprint timing info\n", d);
    print_message("\t%sno-statistics\tdo not print statistics\n", d);
    print_message("\t%sfifostats\tprint fifo statistics\n", d);
    print_message("\t%snumeric\tdon't use user/group name from tape\n", d);
    print_message("%s", closing);
}

void handle_common_help(const Settings& s, const char* command, void (*help)(), void (*xhelp)()) {
    handle_help_and_version(s.operation.help, s.operation.xhelp, s.operation.version, help, xhelp, command);
}

}  // namespace trov
