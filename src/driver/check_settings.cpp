/*
 * Turns the settings filled from a command line into a consistent set, or ends the run with a
 * usage error. The checks share one mutable Settings object and rewrite it as they go: one option
 * may switch others on, and defaults fill what was left open. Later steps read what earlier ones
 * settled, so their order in check_settings is part of the logic. Once that has run, separate
 * functions choose the listing stream, count the file arguments and check a -find expression,
 * using the archive names and access mode left in the settings.
 */
#include "driver/check_settings.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unistd.h>

#include "base/getargs.h"
#include "base/messages.h"
#include "base/visible.h"
#include "driver/options/defaults.h"
#include "driver/options/option_values.h"
#include "driver/options/own_options.h"
#include "dump/dump_dates.h"
#include "find/find.h"
#include "formats/fileinfo.h"
#include "formats/header_types.h"
#include "formats/props.h"
#include "ops/diff/diffopts.h"
#include "personalities/personality.h"
#include "select/substitution.h"

namespace trov {
namespace {

// The format attribute has the compiler check the arguments against the format string. Since the
// function does not return, callers go on after it as if the condition had been ruled out.
[[noreturn]] void usage_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void usage_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vwarn_code(-1, fmt, ap);
    va_end(ap);
    usage(EXIT_USAGE);
}

// Adds up the command flags, so each must be 0 or 1 for the count to hold. Two commands are
// accepted only when one is -copy or -c and the other is -t or -diff: -c with -t becomes a copy
// that lists, while -c with -x ends in the usage error.
void check_modes(Settings& s) {
    // Done before the count, so that printing the archive type counts as a list command and no
    // other command is needed with it.
    if (s.operation.print_artype) {
        s.operation.list = 1;
        s.fifo.use_fifo = 0;
    }
    int count = s.operation.extract + s.operation.create + s.operation.update + s.operation.replace + s.operation.list +
                s.operation.copy + s.operation.trace + s.operation.diff;
    if (count == 2 && (s.operation.copy || s.operation.create) && (s.operation.list || s.operation.diff)) {
        if (s.operation.create) {
            s.operation.create = 0;
            s.operation.copy = 1;
        }
    } else if (count > 1) {
        usage_error("Too many commands, only one of -x -c -u -r -t -copy -n or -diff is allowed.\n");
    } else if (count == 0) {
        usage_error("Missing command, must specify -x -c -u -r -t -copy -n or -diff.\n");
    }
    // Has to follow the count: with create set earlier, -u alone would count as two commands. From
    // here on creating() is true for update and replace too.
    if (s.operation.update || s.operation.replace) {
        s.operation.create = 1;
        s.fifo.use_fifo = 0;
        s.dumps.dump_is_partial = 1;
        // The filter would start writing the archive before it was read.
        if (s.archive.gzip || s.archive.bzip2 || s.archive.compress || s.archive.compress_program)
            fatal_code(-1, "Cannot update compressed archives.\n");
    }
}

void check_copy_and_dump(Settings& s) {
    // Copy mode fixes the archive format itself, overriding what was asked for. Without -t or
    // -diff it also becomes an extraction, since the parent process reads what the child creates.
    if (s.operation.copy) {
        s.archive.header_type = s.archive.default_header_type = 9;
        s.dumps.dump_mode = 1;
        s.archive.partial_last_record = 1;
        s.selection.no_directories = 0;
        s.archive.multivol = 0;
        if (!s.operation.list && !s.operation.diff) s.operation.extract = 1;
        // The FIFO ring is the only archive a copy has between its two processes, so a copy cannot
        // run without it.
        if (!s.fifo.use_fifo) usage_error("Need fifo for -copy mode.\n");
    }
    // A negative level means that no dump level was asked for; 0 is a real level.
    if (s.dumps.level >= 0) {
        if (s.dumps.level > 99) fatal_code(EXIT_USAGE, "Illegal dump level, use 0..99\n");
        s.dumps.dump_mode = 1;
        if (!s.selection.xdev) fatal_code(EXIT_USAGE, "A dump needs the -M/-xdev option.\n");
    }
    // Reached by a copy and by a dump level alike, since both set dump_mode above.
    if (s.dumps.dump_mode) {
        s.archive.header_type = 9;
        if (s.diagnostics.lowmem) fatal_code(EXIT_USAGE, "Dump mode does not work with -lowmem.\n");
    }
    if (s.dumps.cumulative && s.dumps.level < 0) fatal_code(EXIT_USAGE, "With -cumulative, level= is needed.\n");
    if (s.selection.maxsize > 0 || s.selection.exclude_level > 0 || s.selection.no_specials || s.selection.nodump)
        s.dumps.dump_is_partial = 1;
    if (s.extraction.force_restore) s.extraction.restore = 1;
    if (s.extraction.restore) {
        s.extraction.xdir = 1;
        if (!s.extraction.unconditional) fatal_code(EXIT_USAGE, "A restore needs the -U option.\n");
    }
}

// Settles the format in two directions. When creating, a type that was given also becomes the
// default, and type 0 takes the default. When reading, 0 stays as it is.
void check_header_type(Settings& s, const CheckArgs& a) {
    if (a.old_format) s.archive.header_type = 3;
    if (s.archive.header_type == 3 || s.archive.header_type == -3) s.metadata.old_format = 1;
    // Recorded before the default is filled in below; afterwards a given type and a default one
    // look the same.
    s.derived.header_type_given = s.archive.header_type != 0;
    if (creating(s)) {
        if (s.archive.header_type != 0) s.archive.default_header_type = s.archive.header_type;
        else s.archive.header_type = s.archive.default_header_type;
    }
    if (s.creation.no_dirslash && (s.archive.header_type == 3 || s.archive.header_type == -3))
        usage_error("-no-dirslash cannot be used with the old tar format\n");
    if (s.operation.diff) {
        if (!s.operation.diffopts_given) s.operation.diffopts = D_DEFAULT;
    } else if (s.operation.diffopts_given) {
        usage_error("diffopts= only makes sense with -diff\n");
    }
}

// The environment counts only when no size was given on the command line. A value that does not
// parse, is negative or exceeds INT32_MAX ends the run instead of being ignored.
void check_fifo_size_environment(Settings& s) {
    if (s.fifo.size_given) return;
    const char* env = std::getenv("TROV_FIFOSIZE");
    if (!env) return;
    int64_t v;
    if (!parse_size(env, 1, &v) || v < 0 || v > INT32_MAX)
        fatal_code(EXIT_USAGE, "Bad fifo size environment '%s'.\n", env);
    s.fifo.size = v;
}

// Brings block_size (bytes) and blocking_factor (units of 512 bytes) into agreement. A size of
// 10240 gives factor 20; 1000 is refused, as it leaves a remainder of 488. With no size given, the
// factor already in the settings decides the size.
void check_block_size(Settings& s, const CheckArgs& a) {
    if (a.blocks_bytes && s.archive.block_size_given) usage_error("Only one of blocks= b= bs=.\n");
    if (a.blocks_bytes) {
        if (*a.blocks_bytes > INT32_MAX) usage_error("Blocksize used with blocks= or b= too large.\n");
        s.archive.block_size = *a.blocks_bytes;
        s.archive.block_size_given = 1;
    }
    if (s.archive.block_size_given) {
        if (s.archive.block_size % 512 != 0)
            usage_error("Invalid block size %ld.\n", static_cast<long>(s.archive.block_size));
        s.archive.blocking_factor = static_cast<int>(s.archive.block_size / 512);
    }
    // Also catches a given size of 0, which passes the remainder test. The factor must be positive
    // because check_tape_limits divides by it.
    if (s.archive.blocking_factor <= 0) usage_error("Invalid block size %d blocks.\n", s.archive.blocking_factor);
    s.archive.block_size = static_cast<int64_t>(s.archive.blocking_factor) * 512;
    if (s.diagnostics.debug)
        print_message("%s: Block size %d blocks (%ld bytes).\n", program_name(), s.archive.blocking_factor,
                      static_cast<long>(s.archive.block_size));
}

// Changes the unit of volume_size from bytes to blocks of 512, so it must run exactly once and
// before check_tape_limits: 1048576 bytes become 2048.
void check_tape_size(Settings& s) {
    if (s.archive.volume_size % 512 != 0)
        usage_error("Invalid tape size %llu.\n", static_cast<unsigned long long>(s.archive.volume_size));
    s.archive.volume_size /= 512;
}

void check_lists(Settings& s) {
    // Clears dodesc before the list_file test below, so a package list that also sets list_file
    // does not descend into directories.
    if (s.selection.is_pkglist) {
        s.selection.dodesc = 0;
        s.selection.read0 = 0;
        if (!creating(s)) fatal_code(EXIT_USAGE, "pkglist= option only works in create mode.\n");
    }
    if (s.selection.list_file) {
        s.dumps.dump_is_partial = 1;
        if (!s.selection.dodesc) s.selection.no_descend = 1;
    }
    if (s.metadata.old_format) s.selection.no_specials = 1;
}

// Tries the sources in order and stops at the first that yields a name: names already given, the
// TAPE variable under -T, the drive's entry in the defaults file, and last "-" for the standard
// streams. An empty TAPE counts as unset.
void default_archive_name(Settings& s, const CheckArgs& a) {
    if (!s.archive.archive_names.empty()) return;
    // Built in place: assigning a literal to a local string trips g++ 12's
    // -Wrestrict false positive once inlined.
    const char* tape = a.use_tape_variable ? std::getenv("TAPE") : nullptr;
    if (tape && *tape) {
        s.archive.archive_names.emplace_back(tape);
        return;
    }
    if (a.use_tape_variable || a.drive_digit) {
        char key[] = "archive0=";
        // Index 7 is the digit in "archive0=", so drive '3' looks up "archive3=". Under -T without
        // a drive digit it stays '0'.
        key[7] = a.drive_digit ? a.drive_digit : '0';
        const char* file = drive_defaults_file_name();
        if (get_archive_entry(key, file) == 0)
            warn_code(-1, "Archive entry %c not found in %s. %s", key[7], file, "Using stdin/stdout as archive.\n");
        if (!s.archive.archive_names.empty()) return;
    }
    s.archive.archive_names.emplace_back("-");
}

// Cuts the volume size down to whole records. With a factor of 20, 1010 blocks become 1000. Both
// operands count blocks of 512 bytes, so the block and tape size checks must have run.
void check_tape_limits(Settings& s) {
    // Checked before rounding too: 1 or 2 blocks would otherwise vanish
    // into "no limit" with the default record size.
    if (s.archive.volume_size == 1 || s.archive.volume_size == 2) usage_error("Tape size must be at least 3 blocks.\n");
    if (s.archive.volume_size % static_cast<uint64_t>(s.archive.blocking_factor) != 0)
        s.archive.volume_size -= s.archive.volume_size % s.archive.blocking_factor;
    // Rounding can itself produce a size that is too small: 3 blocks with a factor of 2 become 2.
    if (s.archive.volume_size == 1 || s.archive.volume_size == 2) usage_error("Tape size must be at least 3 blocks.\n");
}

// The label goes into the global extended header or a volume member; a
// format with neither would drop it.
bool holds_volume_label(int type) {
    const Props& p = props_for(type);
    // Types can be negative, as the -3 in check_header_type shows, so the sign is dropped before
    // the comparison.
    int t = type < 0 ? -type : type;
    bool records = (p.pr_flags & PR_VENDOR_XHDR) && p.pr_xc == 'x' && t != H_XUSTAR;
    return records || (p.pr_flags & PR_VOLHDR);
}

void check_extract_options(Settings& s) {
    if (s.selection.interactive || s.extraction.ask_remove ||
        ((s.archive.multivol || s.archive.volume_size) && !s.archive.new_volume_script))
        s.derived.answer_stream = open_answer_stream();
    // Tracing runs through the extraction code with the interactive flag set. Verbosity is raised
    // only if neither it nor tpath would already give output.
    if (s.operation.trace) {
        s.operation.extract = 1;
        s.selection.interactive = 1;
        if (!s.diagnostics.verbose && !s.diagnostics.tpath) s.diagnostics.verbose = 1;
    }
    // Standard output may be a pipe, where no hole can be made by seeking.
    if (s.extraction.to_stdout) s.extraction.force_hole = 0;
    if (s.extraction.keep_old_files && s.extraction.refresh_old_files)
        usage_error("Cannot use -keep-old-files and -refresh-old-files together.\n");
    if (s.extraction.copylinks + s.extraction.hardlinks + s.extraction.symlinks > 1)
        usage_error("Only one of -copylinks -hardlinks -symlinks.\n");
    // At this point internal_uid still holds the effective uid stored by driver_main;
    // drop_privileges replaces it with the real one later.
    if (s.derived.internal_uid == 0 && !s.extraction.no_p) s.extraction.restore_permissions = 1;
    // ACLs turn permission restoring on even when no_p held it back above. When creating, a format
    // that can store either kind of ACL is enough.
    if (s.metadata.acl) {
        s.extraction.restore_permissions = 1;
        if (creating(s) && !(props_for(s.archive.header_type).pr_xhmask & (XF_ACL_ACCESS | XF_ACL_DEFAULT)))
            usage_error("Archive format '%s' does not support -acl.\n", header_type_name(s.archive.header_type));
    }
    // Attributes the format would drop are refused as ACLs are.
    if (s.metadata.xattr && creating(s) && !(props_for(s.archive.header_type).pr_xhmask & XF_XATTR))
        usage_error("Archive format '%s' does not support -xattr.\n", header_type_name(s.archive.header_type));
    if (s.archive.volume_label && creating(s) && !holds_volume_label(s.archive.header_type))
        usage_error("Archive format '%s' does not support volume labels.\n", header_type_name(s.archive.header_type));
}

}  // namespace

void usage(int code) { personality_usage(code); }

// check_modes comes first because creating() is not final before it. The format must be settled
// before the ACL, attribute and label checks, and the archive access is worked out from the final
// operation flags.
void check_settings(const CheckArgs& a) {
    Settings& s = mutable_settings();
    check_modes(s);
    if (s.archive.nullout && !creating(s)) usage_error("-nullout only makes sense in create mode.\n");
    // Must precede check_copy_and_dump, which refuses a copy once the FIFO is off.
    if (a.no_fifo || s.archive.nullout) s.fifo.use_fifo = 0;
    if (s.personality == Personality::suntar) {
        static const char* const inverting[] = {"tar", "ustar", "suntar", "gnutar", "gtar"};
        for (const char* n : inverting)
            if (s.command_name == n) s.selection.no_link_report = !s.selection.no_link_report;
    }
    // Saves the user's choice before copy mode clears no_directories for the creating side;
    // prepare_copy_parent restores it for the extracting side.
    s.extraction.extract_no_directories = s.selection.no_directories;
    if (s.extraction.xdir) s.extraction.xdot = 0;
    if (s.extraction.copylinks) s.extraction.copyhardlinks = s.extraction.copysymlinks = 1;
    // Directory links are found among the symbolic links that are copied.
    if (s.extraction.copydlinks && !s.extraction.copyhardlinks) s.extraction.copysymlinks = 1;
    check_copy_and_dump(s);
    check_header_type(s, a);
    check_fifo_size_environment(s);
    check_block_size(s, a);
    check_tape_size(s);
    check_lists(s);
    default_archive_name(s, a);
    check_tape_limits(s);
    check_extract_options(s);
    s.derived.version = version_string();
    apply_fifo_defaults(&s.fifo.size, nullptr);
    s.derived.archive_access = archive_access_for(s.operation);
    // Left until the level has been checked and the other settings have passed.
    if (s.dumps.level >= 0) read_dumpdates(s.dumps.tardumps);
}

// The order of the tests matters. Update and replace also have create set, so they come first. The
// copy child sets create while copy is still on, and must get create access.
ArchiveAccess archive_access_for(const OperationSettings& op) {
    if (op.update || op.replace) return ArchiveAccess::append;
    if (op.create) return ArchiveAccess::create;
    if (op.copy) return ArchiveAccess::copy;
    return ArchiveAccess::read;
}

void settle_standard_streams(Settings& s) {
    const std::vector<std::string>& names = s.archive.archive_names;
    std::string_view name = "-";
    // The index wraps around the list: with 3 names, index 4 selects the second.
    if (!names.empty()) name = names[static_cast<size_t>(s.archive.archive_index) % names.size()];
    ArchiveAccess access = s.derived.archive_access;
    bool null_device = s.archive.nullout && access != ArchiveAccess::append;
    bool standard = !null_device && name == "-";
    bool writing = access == ArchiveAccess::create || access == ArchiveAccess::append;
    if (standard && !writing) s.archive.read_full_records = 1;
    // Names listed while extracting to standard output would mix with the data.
    bool data_out = (standard && writing) || (s.operation.extract && s.extraction.to_stdout);
    s.derived.list_stream = data_out ? stderr : stdout;
    // Member names from a hostile archive reach a terminal only shown.
    if (isatty(fileno(s.derived.list_stream)) == 1)
        if (FILE* shown = visible_stream(s.derived.list_stream)) s.derived.list_stream = shown;
}

// A copy needs a source and a target, a listing copy or a plain create needs one argument, and a
// list file stands for one of them. So a copy with list= needs only its target.
void check_too_few_arguments(int file_args) {
    const Settings& s = settings();
    if (!creating(s) && !s.operation.copy) return;
    int need = s.operation.copy ? (s.operation.list ? 1 : 2) : 1;
    if (s.selection.list_file) need--;
    if (file_args < need) usage_error("Too few arguments; will not create an empty archive.\n");
}

namespace {
// The start paths before the expression.
int find_paths(const Settings& s) { return find_first_primary(s.selection.find_argc, s.selection.find_argv); }
}  // namespace

bool find_has_expression(const Settings& s) { return find_paths(s) < s.selection.find_argc; }

// Needs the archive names to be settled already, since the checks at the end look for "-" as the
// first of them.
void handle_find_expression(Settings& s) {
    if (!s.selection.find_given) return;
    int paths = find_paths(s);
    if (paths > 0 && !creating(s))
        fatal_code(EXIT_USAGE, "Path arguments not yet supported in extract mode.\n");
    // Without a path the walk starts at ".".
    if (creating(s)) s.derived.file_arg_count += paths > 0 ? paths : 1;
    int flags = s.selection.walk_flags;
    if (s.selection.xdev) flags |= WALK_MOUNT;
    if (s.selection.follow_symlinks) flags |= WALK_FOLLOW_ALL;
    // The parser is called even without an expression, so that the walk flags still reach it.
    if (!find_has_expression(s)) {
        find_parse(0, nullptr, 0, flags);
        return;
    }
    s.derived.now_plus_60 = time(nullptr) + 60;
    // Skips the start paths: for "a b -name x", paths is 2 and the parser gets the two arguments
    // from "-name" on.
    const FindNode* tree =
        find_parse(s.selection.find_argc - paths, s.selection.find_argv + paths, s.derived.now_plus_60, flags);
    // Members are not walked: a walk's limits would be left out without a word.
    if (!creating(s))
        for (const char* walk_only : {"-maxdepth", "-mindepth", "-prune", "-depth"})
            if (find_has_primary(tree, walk_only))
                fatal_code(EXIT_USAGE, "Primary '%s' not supported in extract mode.\n", walk_only);
    bool to_stdio = !s.archive.archive_names.empty() && s.archive.archive_names[0] == "-";
    if (!to_stdio) return;
    // A program started here would share standard input or output with the archive, so this holds
    // for reading and creating alike.
    if (find_has_primary(tree, "-exec") || find_has_primary(tree, "-exec+") || find_has_primary(tree, "-ok"))
        fatal_code(EXIT_USAGE, "Cannot -exec with f=-.\n");
    // Only creating is refused: there the archive itself goes to standard output and the printed
    // names would land in it.
    if (creating(s) &&
        (find_has_primary(tree, "-print") || find_has_primary(tree, "-printnnl") || find_has_primary(tree, "-ls")))
        fatal_code(EXIT_USAGE, "Cannot -print/-ls with f=-.\n");
}

}  // namespace trov
