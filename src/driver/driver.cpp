#include "driver/driver.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/archive_stats.h"
#include "base/dirs.h"
#include "base/errctl.h"
#include "base/messages.h"
#include "base/settings.h"
#include "driver/check_settings.h"
#include "driver/features.h"
#include "driver/file_args.h"
#include "driver/operations.h"
#include "driver/wiring.h"
#include "driver/key_letters.h"
#include "driver/signals.h"
#include "find/find.h"
#include "io/buffer.h"
#include "ops/create/create.h"
#include "ops/diff/diff.h"
#include "personalities/personality.h"
#include "select/list_hash.h"
#include "select/selection.h"
#include "stream/header_stream.h"

namespace trov {
namespace {

// A signal before the last file was read left files out; one while the
// archive is finished left none.
bool g_creation_cut_short = false;
// A program of -exec ... {} + failed: the job asked for is not done.
bool g_exec_batch_failed = false;

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void parse_command_line(int* argc, char*** argv) {
    Settings& s = mutable_settings();
    s.command_name = base_name((*argv)[0]);
    s.personality = personality_for(s.command_name.c_str());
    s.command_family = family_of(s.personality);
    s.derived.key_letter_overwrite_warns = s.personality == Personality::suntar;
    rewrite_key_letters(argc, argv);
    parse_personality_options(argc, argv);
    refuse_unbuilt_features(settings(), FeatureCheck::command_line_read);
}

// Through the FIFO a second process reads the archive ahead. Listing a
// plain file reads little but headers and seeks over the data, so the FIFO
// would only make it read every byte; a small plain file is read in less
// time than the second process takes to start. Asked for by name or for
// its statistics, the FIFO runs all the same.
constexpr off_t SMALL_ARCHIVE = off_t{1} << 20;

void no_fifo_for_plain_file(Settings& s) {
    const auto& op = s.operation;
    if (!(op.list || op.extract || op.diff) || op.create || op.copy) return;
    if (!s.fifo.use_fifo || s.archive.archive_names.size() != 1 || s.fifo.explicit_fifo || s.fifo.fifostats) return;
    if (s.archive.gzip || s.archive.bzip2 || s.archive.compress || s.archive.compress_program || s.archive.multivol)
        return;
    const std::string& name = s.archive.archive_names[0];
    if (name == "-" || (!s.archive.force_local && name.find(':') != std::string::npos)) return;
    struct stat st;
    if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (op.list || st.st_size <= SMALL_ARCHIVE) s.fifo.use_fifo = 0;
}

struct CreateData {
    bool sparse;
    int files = 0;
    off_t bytes = 0;
};

// Plain files only (no directory to walk, no link to follow), counted by
// what is read of them.
bool add_plain_file(const char* dir, const char* arg, void* context) {
    auto& c = *static_cast<CreateData*>(context);
    std::string path = dir && arg[0] != '/' ? std::string(dir) + "/" + arg : arg;
    struct stat st;
    if (++c.files > 64 || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    off_t stored = static_cast<off_t>(st.st_blocks) * 512;
    c.bytes += c.sparse && stored < st.st_size ? stored : st.st_size;
    return c.bytes <= SMALL_ARCHIVE;
}

// Creating a plain file from a few small plain files: the FIFO's second
// process costs more than it can overlap.
void no_fifo_for_small_create(Settings& s, int argc, char** argv) {
    const auto& op = s.operation;
    if (!op.create || op.update || op.replace || op.copy || op.list || op.extract || op.diff) return;
    if (!s.fifo.use_fifo || s.archive.archive_names.size() != 1 || s.fifo.explicit_fifo || s.fifo.fifostats) return;
    if (s.archive.gzip || s.archive.bzip2 || s.archive.compress || s.archive.compress_program || s.archive.multivol)
        return;
    if (s.selection.find_given || s.selection.list_file || s.selection.bsdchdir || s.dumps.level >= 0) return;
    const std::string& name = s.archive.archive_names[0];
    if (name == "-" || (!s.archive.force_local && name.find(':') != std::string::npos)) return;
    struct stat st;
    if (stat(name.c_str(), &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT) return;
    CreateData data{s.creation.sparse != 0};
    if (argc > 0 && each_file_arg(argc, argv, add_plain_file, &data)) s.fifo.use_fifo = 0;
}

// A complete drop: the saved ids go too, so nothing can regain them.
void drop_privileges() {
    uid_t ruid = getuid();
    gid_t rgid = getgid();
    if (ruid != geteuid() || rgid != getegid()) {
        if (setresgid(rgid, rgid, rgid) != 0 || setresuid(ruid, ruid, ruid) != 0)
            fatal_sys("Panic cannot set back effective uid.\n");
    }
    mutable_settings().derived.internal_uid = static_cast<int>(ruid);
}

DumpDate file_mtime(const struct stat& st) {
    return DumpDate{st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec / 1000)};
}

void read_start_times(Settings& s) {
    if (s.selection.newer) {
        struct stat st;
        if (stat(s.selection.newer, &st) != 0) fatal_sys("Cannot stat '%s'.\n", s.selection.newer);
        // Even under -ctime the limit is the reference's mtime: that is the
        // time a user can set to the date wanted.
        s.selection.newer_time = file_mtime(st);
    }
    if (s.selection.change_directory && (!s.operation.list || s.operation.copy)) {
        char* cwd = get_working_dir();
        s.derived.start_directory = cwd;
        std::free(cwd);
    }
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    s.derived.dump_date = DumpDate{tv.tv_sec, static_cast<int32_t>(tv.tv_usec)};
    s.derived.now_plus_60 = tv.tv_sec + 60;
    s.derived.six_months_ago = tv.tv_sec - 15552000;
    if (s.dumps.dumpdate) {
        struct stat st;
        if (stat(s.dumps.dumpdate, &st) != 0) fatal_sys("Cannot trov '%s'.\n", s.dumps.dumpdate);
        s.derived.dump_date = file_mtime(st);
    }
}

// Copy mode: the last file argument is the target directory. Returns how
// many arguments the create side walks (all of them when listing).
int copy_mode_target(Settings& s, int argc, char** argv) {
    if (!s.operation.copy || s.operation.list) return argc;
    const char* dir = nullptr;
    char** start = argv;
    char** end = argv + argc;
    char** last = nullptr;
    while (next_file_arg(&argc, &argv, &dir)) {
        last = argv;
        argc--;
        argv++;
    }
    s.derived.copy_target = last ? *last : nullptr;
    // Anything left after the target is a misplaced option.
    if (last && last + 1 < end) {
        warn_code(-1, "Badly placed option after target directory.\n");
        usage(EXIT_USAGE);
    }
    return last ? static_cast<int>(last - start) : 0;
}

// Changes to a C= directory where failure ends the run at once.
void change_dir_or_exit(const char* dir) {
    if (dir) dochdir(dir, true);
}

// Only "/" starts an absolute path here; "c:/x" names a directory "c:".
bool is_absolute_dir(const char* d) { return d[0] == '/'; }

void check_dump_argument(int argc, char** argv, const char* dir) {
    int count = 0;
    const char* walk_dir = nullptr;
    int ac = argc;
    char** av = argv;
    while (next_file_arg(&ac, &av, &walk_dir)) {
        count++;
        ac--;
        av++;
    }
    if (count > 1) fatal_code(EXIT_USAGE, "Only one file type arg allowed in dump mode.\n");
    if (!dir) fatal_code(EXIT_USAGE, "Need '-C dir' in dump mode.\n");
    if (!is_absolute_dir(dir)) fatal_code(EXIT_USAGE, "Need absolute path with '-C dir' in dump mode.\n");
    if (std::strcmp(*argv, ".") != 0) fatal_code(EXIT_USAGE, "File type arg must be '.' in dump mode.\n");
    start_dump(dir);
}

// list= names go into the hash that selects members when reading.
void read_list_file(const Settings& s) {
    bool std_in = std::strcmp(s.selection.list_file, "-") == 0;
    FILE* f = std_in ? stdin : std::fopen(s.selection.list_file, "r");
    if (!f) fatal_sys("Cannot open '%s'.\n", s.selection.list_file);
    list_hash_build(f, 1000, s.selection);
    if (!std_in) std::fclose(f);
}

// Each line of the file is one more file argument.
void read_argument_file(const char* name) {
    FILE* f = std::fopen(name, "r");
    if (!f) fatal_sys("Cannot open '%s'.\n", name);
    char* line = nullptr;
    size_t room = 0;
    ssize_t got;
    while ((got = getline(&line, &room, f)) >= 0) {
        if (got > 0 && line[got - 1] == '\n') line[--got] = '\0';
        if (got > 0) add_file_argument_pattern(line, nullptr);
    }
    std::free(line);
    std::fclose(f);
}

void run_reading(const Settings& s, int argc, char** argv) {
    if (s.selection.argument_file) read_argument_file(s.selection.argument_file);
    if (s.selection.list_file) {
        read_list_file(s);
        // The list stands for the file arguments; the patterns still count.
        if (s.selection.list_as_arguments) close_pattern_list();
        change_dir_or_exit(s.selection.change_directory);
    } else {
        // After -find the arguments belong to the expression.
        const char* dir = nullptr;
        while (!s.selection.find_given && next_file_arg(&argc, &argv, &dir)) {
            add_file_argument_pattern(*argv, dir);
            argc--;
            argv++;
        }
        close_pattern_list();
    }
    if (s.operation.list) {
        run_list();
        return;
    }
    if (!s.selection.list_file) change_dir_or_exit(s.selection.change_directory);
    if (s.operation.diff) run_diff();
    else run_extract();
}

// The start paths after -find; "." when no path was given at all.
void walk_find_paths(const Settings& s, bool walked) {
    int paths = find_first_primary(s.selection.find_argc, s.selection.find_argv);
    if (paths == 0 && !walked && !interrupt_count) create_walk(".");
    for (int i = 0; i < paths && !interrupt_count; i++) create_walk(s.selection.find_argv[i]);
}

// A directory that cannot be entered leaves files out: the run has failed.
bool enter_directory(const char* dir) {
    if (dochdir(dir, false)) return true;
    count_found_problem(ErrorCondition::OPEN, dir);
    return false;
}

// Opening the archive to create it empties it: a line that cannot run is
// refused before.
void refuse_list_with_arguments(const Settings& s, int argc, char** argv) {
    // Reading, a list that stands for the member names would leave the
    // names on the line unused.
    bool reading_names = s.selection.list_as_arguments && !creating(s);
    if ((!s.operation.create && !reading_names) || s.operation.copy || !s.selection.list_file) return;
    if (s.selection.find_given || count_file_args(argc, argv) > 0)
        fatal_code(EXIT_USAGE, "Too many args for list= option.\n");
}

void run_create(const Settings& s, int argc, char** argv) {
    if (!s.dumps.dump_mode) write_volume_header_now();
    if (s.selection.list_file) {
        change_dir_or_exit(s.selection.change_directory);
        const char* dir = nullptr;
        // A find command line is further arguments too.
        if (next_file_arg(&argc, &argv, &dir) || s.selection.find_given)
            fatal_code(EXIT_USAGE, "Too many args for list= option.\n");
        create_from_list();
    } else {
        const char* dir = nullptr;
        const char* applied = nullptr;
        bool dump_checked = false;
        bool walked = false;
        while (next_file_arg(&argc, &argv, &dir)) {
            if (dir != applied && (!applied || !dir || std::strcmp(dir, applied) != 0)) {
                if (applied && !enter_directory(s.derived.start_directory.c_str())) break;
                if (dir && !enter_directory(dir)) break;
                applied = dir;
            }
            if (s.dumps.level >= 0 && !dump_checked) {
                check_dump_argument(argc, argv, dir);
                dump_checked = true;
            }
            if (interrupt_count) break;
            if (s.selection.find_given) create_walk(*argv);
            else create_argument(*argv);
            walked = true;
            // The walk keeps reporting the last C= it met; this one is used up.
            if (s.selection.bsdchdir && applied) {
                if (!enter_directory(s.derived.start_directory.c_str())) break;
                applied = dir = nullptr;
            }
            argc--;
            argv++;
        }
        if (s.selection.find_given) walk_find_paths(s, walked);
    }
    g_creation_cut_short = interrupt_signalled();
    finish_create();
}

void sync_if_file(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) fsync(fd);
}

// The copy-mode child creates into the FIFO ring and leaves the rest of
// the run (statistics, exit status) to the parent.
[[noreturn]] void run_copy_child(int argc, char** argv) {
    Settings& m = mutable_settings();
    m.diagnostics.verbose = 0;
    m.selection.interactive = 0;
    m.operation.create = 1;
    m.operation.extract = m.operation.list = m.operation.diff = 0;
    m.derived.archive_access = archive_access_for(m.operation);
    install_signal_handlers();
    close_pattern_list();
    run_create(m, argc, argv);
    find_flush_exec();
    finish_archive();
    // What was copied is whole, but the parent must not end as a success.
    if (g_creation_cut_short) {
        warn_code(-1, "Interrupted: not every file was copied.\n");
        exit_with(EXIT_PROBLEMS);
    }
    exit_with(0);
}

// The parent reads what the child creates: no selection of its own, and no
// type detection, since the stream is known to be ours.
void prepare_copy_parent(Settings& m) {
    m.selection.substitutions.clear();
    m.selection.patterns.clear();
    clear_selection();
    m.selection.list_file = nullptr;
    m.selection.find_given = 0;
    m.selection.no_directories = m.extraction.extract_no_directories;
    m.selection.change_directory = m.derived.copy_target;
    archive_type_known(m.archive.header_type);
}

void wait_for_children() {
    while (wait(nullptr) > 0 || errno == EINTR) {
    }
}

// A listing that could not be written is work not done; it is counted
// before the summary, so the run ends as one with problems. On standard
// error nothing could be said about it.
void check_listing_written(FILE* out) {
    if (out != stdout) return;
    errno = 0;
    if (std::fflush(out) == 0 && !std::ferror(out)) return;
    if (errno) warn_sys("Error writing standard output.\n");
    else warn_code(-1, "Error writing standard output.\n");
    count_problem(Problem::read_write);
}

// GNU tar ends with 1, not as a failure, when files changed or vanished
// while the tree was read; backup scripts written for it take that as done.
bool only_files_changed() {
    const ArchiveStats& st = archive_stats();
    int changed = 0, other = 0;
    for (int k = 0; k < PROBLEM_COUNT; k++) {
        int all = st.problems[k];
        int benign = k == static_cast<int>(Problem::size_changed) ? all : std::min<int>(st.changed_files[k], all);
        changed += benign;
        other += all - benign;
    }
    return changed != 0 && other == 0;
}

[[noreturn]] void end_of_run(const Settings& s) {
    finish_archive();
    wait_for_children();
    check_listing_written(s.derived.list_stream);
    report_end_of_run(g_creation_cut_short);
    // Not every file was processed: the run ends as one with problems.
    int code = g_creation_cut_short ? EXIT_PROBLEMS : 0;
    if (problems_reported()) {
        if (!s.diagnostics.nowarn && !s.diagnostics.no_statistics && !g_creation_cut_short)
            warn_code(-1, "Processed all possible files, despite earlier errors.\n");
        code = EXIT_PROBLEMS;
    }
    // A named member that is not in the archive is a job not done, even
    // when the report is not printed.
    if (selection_unmatched() || g_exec_batch_failed) code = EXIT_PROBLEMS;
    else if (code == EXIT_PROBLEMS && !g_creation_cut_short && s.personality == Personality::gnutar &&
             (s.operation.create || s.operation.update || s.operation.replace) &&
             only_files_changed())
        code = 1;
    // Scripts written for GNU tar read "some files differ" from the status.
    if (code == 0 && s.operation.diff && s.personality == Personality::gnutar && differences_reported() > 0)
        code = 1;
    if (!isatty(2)) {
        std::fflush(s.derived.list_stream);
        std::fflush(stderr);
        // Only files can be synced; a pipe or terminal has nothing to wait for,
        // so no pause either.
        if (!s.extraction.no_fsync) {
            sync_if_file(fileno(s.derived.list_stream));
            sync_if_file(2);
        }
    }
    exit_with(record_dump_at_end(code));
}

}  // namespace

int driver_main(int argc, char** argv) {
    remember_args(argc, argv);
    wire_modules();
    mutable_settings().derived.internal_uid = static_cast<int>(geteuid());
    // Test hook: tests point the program at a defaults file of their own.
    if (const char* seam = std::getenv("TROV_DEFAULTS_FILE"); seam && getuid() == geteuid())
        mutable_settings().derived.defaults_file = seam;
    parse_command_line(&argc, &argv);
    // In copy mode the patterns are the create side's; the extracting side
    // drops them.
    add_selection_patterns();
    argc--;
    argv++;
    const Settings& s = settings();

    // Without -find, file arguments end where the arguments end.
    if (s.selection.find_given) argc = static_cast<int>(s.selection.find_argv - 1 - argv);
    refuse_list_with_arguments(s, argc, argv);
    no_fifo_for_plain_file(mutable_settings());
    no_fifo_for_small_create(mutable_settings(), argc, argv);
    install_signal_handlers();
    setup_archive();
    drop_privileges();
    // Refused references must not cost an archive already there.
    read_start_times(mutable_settings());
    // In copy mode the FIFO ring is the whole archive.
    if (!s.operation.copy) open_archive_for_run();
    prepare_formats();
    int create_argc = copy_mode_target(mutable_settings(), argc, argv);
    if (s.fifo.use_fifo && start_fifo_side()) run_copy_child(create_argc, argv);
    if (s.operation.copy) {
        prepare_copy_parent(mutable_settings());
        argc = 0;
    }

    if (s.operation.extract || s.operation.list || s.operation.diff) run_reading(s, argc, argv);
    close_pattern_list();
    if (s.operation.update || s.operation.replace) run_update_scan();
    if (s.operation.create) run_create(s, argc, argv);
    g_exec_batch_failed = !find_flush_exec();
    end_of_run(s);
}

}  // namespace trov
