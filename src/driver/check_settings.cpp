#include "driver/check_settings.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/getargs.h"
#include "base/messages.h"
#include "driver/options/defaults.h"
#include "driver/options/own_options.h"
#include "formats/fileinfo.h"
#include "formats/header_types.h"
#include "formats/props.h"
#include "ops/diff/diffopts.h"

namespace trov {
namespace {

[[noreturn]] void usage_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void usage_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vwarn_code(-1, fmt, ap);
    va_end(ap);
    usage(EXIT_USAGE);
}

void check_modes(Settings& s) {
    if (s.print_artype) {
        s.t = 1;
        s.fifo = 0;
    }
    int count = s.x + s.c + s.u + s.r + s.t + s.copy + s.n + s.diff;
    if (count == 2 && (s.copy || s.c) && (s.t || s.diff)) {
        if (s.c) {
            s.c = 0;
            s.copy = 1;
        }
    } else if (count > 1) {
        usage_error("Too many commands, only one of -x -c -u -r -t -copy -n or -diff is allowed.\n");
    } else if (count == 0) {
        usage_error("Missing command, must specify -x -c -u -r -t -copy -n or -diff.\n");
    }
    if (s.u || s.r) {
        s.c = 1;
        s.fifo = 0;
        s.dump_is_partial = 1;
    }
}

void check_copy_and_dump(Settings& s) {
    if (s.copy) {
        s.header_type = s.default_header_type = 9;
        s.dump = 1;
        s.P = 1;
        s.d = 0;
        s.multivol = 0;
        if (!s.t && !s.diff) s.x = 1;
        if (!s.fifo) usage_error("Need fifo for -copy mode.\n");
    }
    if (s.level >= 0) {
        if (s.level > 99) fatal_code(EXIT_USAGE, "Illegal dump level, use 0..99\n");
        s.dump = 1;
        if (!s.M) fatal_code(EXIT_USAGE, "A dump needs the -M/-xdev option.\n");
    }
    if (s.dump) {
        s.header_type = 9;
        if (s.lowmem) fatal_code(EXIT_USAGE, "Dump mode does not work with -lowmem.\n");
    }
    if (s.cumulative && s.level < 0) fatal_code(EXIT_USAGE, "With -cumulative, level= is needed.\n");
    if (s.maxsize > 0 || s.F > 0 || s.S || s.nodump) s.dump_is_partial = 1;
    if (s.force_restore) s.restore = 1;
    if (s.restore) {
        s.xdir = 1;
        if (!s.U) fatal_code(EXIT_USAGE, "A restore needs the -U option.\n");
    }
}

void check_header_type(Settings& s, const CheckArgs& a) {
    if (a.O) s.header_type = 3;
    if (s.header_type == 3 || s.header_type == -3) s.O = 1;
    if (creating(s)) {
        if (s.header_type != 0) s.default_header_type = s.header_type;
        else s.header_type = s.default_header_type;
    }
    if (s.no_dirslash && (s.header_type == 3 || s.header_type == -3))
        usage_error("-no-dirslash cannot be used with the old tar format\n");
    if (s.diff) {
        if (!s.diffopts_given) s.diffopts = D_DEFAULT;
    } else if (s.diffopts_given) {
        usage_error("diffopts= only makes sense with -diff\n");
    }
}

void check_fifo_size_environment(Settings& s) {
    if (s.fs_given) return;
    const char* env = std::getenv("TROV_FIFOSIZE");
    if (!env) return;
    int64_t v;
    if (!parse_size(env, 1, &v) || v < 0 || v > INT32_MAX)
        fatal_code(EXIT_USAGE, "Bad fifo size environment '%s'.\n", env);
    s.fs = v;
}

void check_block_size(Settings& s, const CheckArgs& a) {
    if (a.blocks_bytes >= 0 && s.bs_given) usage_error("Only one of blocks= b= bs=.\n");
    if (a.blocks_bytes >= 0) {
        if (a.blocks_bytes > INT32_MAX) usage_error("Blocksize used with blocks= or b= too large.\n");
        s.bs = a.blocks_bytes;
        s.bs_given = 1;
    }
    if (s.bs_given) {
        if (s.bs % 512 != 0) usage_error("Invalid block size %ld.\n", static_cast<long>(s.bs));
        s.nblocks = static_cast<int>(s.bs / 512);
    }
    if (s.nblocks <= 0) usage_error("Invalid block size %d blocks.\n", s.nblocks);
    s.bs = static_cast<int64_t>(s.nblocks) * 512;
    if (s.debug)
        print_message("%s: Block size %d blocks (%ld bytes).\n", program_name(), s.nblocks,
                      static_cast<long>(s.bs));
}

void check_tape_size(Settings& s) {
    if (s.tsize % 512 != 0)
        usage_error("Invalid tape size %llu.\n", static_cast<unsigned long long>(s.tsize));
    s.tsize /= 512;
}

void check_lists(Settings& s) {
    if (s.is_pkglist) {
        s.dodesc = 0;
        s.read0 = 0;
        if (!creating(s)) fatal_code(EXIT_USAGE, "pkglist= option only works in create mode.\n");
    }
    if (s.list) {
        s.dump_is_partial = 1;
        if (!s.dodesc) s.D = 1;
    }
    if (s.O) s.S = 1;
}

void default_archive_name(Settings& s, const CheckArgs& a) {
    if (!s.archive_names.empty()) return;
    std::string name;
    if (a.T) {
        if (const char* tape = std::getenv("TAPE"); tape && *tape) name = tape;
    }
    if (name.empty() && (a.T || a.drive_digit)) {
        char key[] = "archive0=";
        key[7] = a.drive_digit ? a.drive_digit : '0';
        const char* file = drive_defaults_file_name();
        if (get_archive_entry(key, file) == 0)
            warn_code(-1, "Archive entry %c not found in %s. %s", key[7], file, "Using stdin/stdout as archive.\n");
        if (!s.archive_names.empty()) return;
    }
    if (name.empty()) name = "-";
    s.archive_names.push_back(name);
}

void check_tape_limits(Settings& s) {
    // Checked before rounding too: 1 or 2 blocks would otherwise vanish
    // into "no limit" with the default record size.
    if (s.tsize == 1 || s.tsize == 2) usage_error("Tape size must be at least 3 blocks.\n");
    if (s.tsize % static_cast<uint64_t>(s.nblocks) != 0) s.tsize -= s.tsize % s.nblocks;
    if (s.tsize == 1 || s.tsize == 2) usage_error("Tape size must be at least 3 blocks.\n");
}

void check_extract_options(Settings& s) {
    if (s.w || s.ask_remove || ((s.multivol || s.tsize) && !s.new_volume_script)) s.answer_stream = stderr;
    if (s.n) {
        s.x = 1;
        s.w = 1;
        if (!s.v && !s.tpath) s.v = 1;
    }
    if (s.to_stdout) s.force_hole = 0;
    if (s.k && s.refresh_old_files)
        usage_error("Cannot use -keep-old-files and -refresh-old-files together.\n");
    if (s.copylinks + s.hardlinks + s.symlinks > 1)
        usage_error("Only one of -copylinks -hardlinks -symlinks.\n");
    if (s.uid == 0 && !s.no_p) s.p = 1;
    if (s.acl) {
        s.p = 1;
        if (creating(s) && !(props_for(s.header_type).pr_xhmask & (XF_ACL_ACCESS | XF_ACL_DEFAULT)))
            usage_error("Archive format '%s' does not support -acl.\n", header_type_name(s.header_type));
    }
}

}  // namespace

void usage(int code) {
    // Other personalities bring their own usage texts with their parsers.
    own_usage(code);
}

void check_settings(const CheckArgs& a) {
    Settings& s = mutable_settings();
    check_modes(s);
    if (s.nullout && !creating(s)) usage_error("-nullout only makes sense in create mode.\n");
    if (a.no_fifo || s.nullout) s.fifo = 0;
    if (s.personality == Personality::suntar) {
        static const char* const inverting[] = {"tar", "ustar", "suntar", "gnutar", "gtar"};
        for (const char* n : inverting)
            if (s.command_name == n) s.l = !s.l;
    }
    s.extract_d = s.d;
    if (s.xdir) s.xdot = 0;
    if (s.copylinks) s.copyhardlinks = s.copysymlinks = 1;
    check_copy_and_dump(s);
    check_header_type(s, a);
    check_fifo_size_environment(s);
    check_block_size(s, a);
    check_tape_size(s);
    check_lists(s);
    default_archive_name(s, a);
    check_tape_limits(s);
    check_extract_options(s);
    apply_fifo_defaults(&s.fs, nullptr);
}

void check_too_few_arguments(int file_args) {
    const Settings& s = settings();
    if (!creating(s) && !s.copy) return;
    int need = s.copy ? (s.t ? 1 : 2) : 1;
    if (s.list) need--;
    if (file_args < need) usage_error("Too few arguments; will not create an empty archive.\n");
}

namespace {
// The start paths before the expression.
int find_paths(const Settings& s) {
    int paths = 0;
    while (paths < s.find_argc) {
        const char* a = s.find_argv[paths];
        if (a[0] == '-' || a[0] == '(' || a[0] == '!' || a[0] == ')') break;
        paths++;
    }
    return paths;
}
}  // namespace

bool find_has_expression(const Settings& s) { return find_paths(s) < s.find_argc; }

void handle_find_expression(Settings& s) {
    if (!s.find_given) return;
    if (find_paths(s) > 0 && !creating(s))
        fatal_code(EXIT_USAGE, "Path arguments not yet supported in extract mode.\n");
    if (find_has_expression(s)) s.now_plus_60 = time(nullptr) + 60;
}

}  // namespace trov
