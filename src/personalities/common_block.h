// What the alternative command lines (Solaris tar, GNU tar, pax, cpio) have
// in common: the block of options they all accept with one meaning, their
// shared option callbacks, the opening usage lines and the extended help.
#pragma once
#include "base/getargs.h"
#include "base/settings.h"

namespace trov {

// The shared block, in the order every interface lists it.
extern const char* const COMMON_OPTIONS;
void add_common_targets(OptTargets& t, Settings& s);
// "z,bz": the gzip and bzip2 filters, placed by each interface.
void add_compression_targets(OptTargets& t, Settings& s);

using UsageFn = void (*)(int code);

// A parse error (argv at the argument the parser stopped at) or a bad
// drive digit: message, short usage, status 255.
void check_parse_result(int rc, int argc, char** argv, UsageFn usage);
void check_drive_digit(char digit, UsageFn usage);
// Each line as an error message, then the short usage with status 255.
[[noreturn]] void refuse(UsageFn usage, const char* line, const char* second = nullptr);

// Record size given as a count: a plain number counts 512-byte blocks, a
// size with a unit letter keeps its byte meaning.
int block_count_option(const char* value, void* arg, int* pac, char*** pav);
// Volume size: a plain number counts kilobytes.
int volume_kbytes_option(const char* value, void* arg, int* pac, char*** pav);

// "Usage:\t<name> cmd [options] file1 ... filen" and, for the short usage,
// the lines that point to the help options ("--help" or "-help").
void print_usage_line();
void print_help_pointers(const char* dashes);
// The extended help; pax and cpio print one dash where the tar-like
// interfaces print two. `closing` is the interface's last line.
void print_common_xhelp(const char* dashes, const char* closing);

// Help, extended help and version; the version line names `command`.
void handle_common_help(const Settings& s, const char* command, void (*help)(), void (*xhelp)());

}  // namespace trov
