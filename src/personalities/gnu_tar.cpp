#include "personalities/gnu_tar.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "base/settings.h"
#include "driver/check_settings.h"
#include "driver/features.h"
#include "driver/file_args.h"
#include "driver/options/option_values.h"
#include "formats/header_types.h"
#include "personalities/common_block.h"
#include "personalities/letter_clusters.h"

namespace trov {
namespace {

// Options that are refused, or whose meaning is applied once the whole
// line is read.
struct Local {
    int concatenate = 0, del = 0, verify = 0, remove_files = 0, incremental = 0, ignore_failed_read = 0;
    int same_owner = 0, same_order = 0, old_format = 0, o_letter = 0, posix = 0, totals = 0, checkpoint = 0;
    int anchored = 0, no_anchored = 0, ignore_case = 0, no_ignore_case = 0, wildcards = 0, no_wildcards = 0;
    int wildcards_match_slash = 0, no_wildcards_match_slash = 0;
    int xz = 0, zstd = 0, lzip = 0, lzop = 0;
    const char* listed_incremental = nullptr;
    const char *owner = nullptr, *group = nullptr, *mode = nullptr, *rsh_command = nullptr;
    const char *volno_file = nullptr, *exclude_from = nullptr, *starting_file = nullptr;
    const char *newer = nullptr, *newer_mtime = nullptr, *backup = nullptr, *suffix = nullptr;
    int64_t record_size = -1;
    char drive = 0;
};

int record_size_option(const char* value, void* arg, int*, char***) {
    int64_t v;
    if (!parse_size(value, 1, &v) || v < 0) return -1;
    *static_cast<int64_t*>(arg) = v;
    return 1;
}

int chdir_option(const char* value, void* arg, int*, char***) {
    const char*& dir = static_cast<Settings*>(arg)->selection.change_directory;
    dir = nested_directory(dir, value);
    return 1;
}

// A glob class from just behind its '[' as a class of the own language;
// false when it is not closed, and the '[' stands for itself.
bool glob_class(std::string_view glob, size_t& i, std::string& out) {
    size_t j = i;
    std::string cls = "[";
    if (j < glob.size() && (glob[j] == '!' || glob[j] == '^')) {
        cls += '^';
        j++;
    }
    // A ']' first in the class is a member.
    if (j < glob.size() && glob[j] == ']') {
        cls += "\\]";
        j++;
    }
    for (; j < glob.size() && glob[j] != ']'; j++) {
        if (glob[j] == '\\' && j + 1 < glob.size()) cls += glob[j++];
        cls += glob[j];
    }
    if (j >= glob.size()) return false;
    out += cls;
    out += ']';
    i = j;
    return true;
}

// --exclude takes shell wildcards, as GNU tar does: bytes that only the own
// pattern language gives a meaning (alternation, repetition, anchors) are
// escaped, and "[!...]" is the negated class.
std::string glob_to_pattern(std::string_view glob) {
    std::string out;
    for (size_t i = 0; i < glob.size(); i++) {
        char c = glob[i];
        if (c == '\\') {
            out += '\\';
            out += i + 1 < glob.size() ? glob[++i] : '\\';
        } else if (c == '[') {
            size_t j = i + 1;
            if (glob_class(glob, j, out)) i = j;
            else out += "\\[";
        } else {
            if (std::strchr("!#$%^{}]", c)) out += '\\';
            out += c;
        }
    }
    return out;
}

int exclude_option(const char* value, void* arg, int*, char***) {
    Settings& s = *static_cast<Settings*>(arg);
    // An empty pattern matches no name.
    if (!*value) return 1;
    s.selection.patterns.push_back({glob_to_pattern(value), s.selection.change_directory});
    return 1;
}

// The program and its arguments, split as GNU tar splits them: blanks
// separate words, quotes and backslashes keep them together. Nothing is
// expanded and no shell runs: ';' or '$' are bytes of a word. False when
// a quote is not closed or there is no word.
bool split_words(std::string_view line, std::vector<std::string>& words) {
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (quote == '\'') {
            if (c == '\'') quote = 0;
            else word += c;
        } else if (c == '\\' && (!quote || (i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')))) {
            if (++i == line.size()) return false;
            word += line[i];
        } else if (quote == '"') {
            if (c == '"') quote = 0;
            else word += c;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
            continue;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else {
            word += c;
        }
        in_word = true;
    }
    if (in_word) words.push_back(word);
    return !quote && !words.empty();
}

// A format named as GNU tar names it: it shapes only what is written.
bool g_gnu_format_named = false;

// GNU tar's format names, as -H and --format take them, beside trov's own.
int gnu_format_option(const char* value, void* arg, int* pac, char*** pav) {
    static constexpr std::pair<const char*, const char*> GNU_NAMES[] = {
        {"gnu", "gnutar"}, {"oldgnu", "gnutar"}, {"posix", "pax"}, {"v7", "v7tar"}, {"ustar", "ustar"},
        {"pax", "pax"}};
    for (const auto& [gnu, own] : GNU_NAMES) {
        if (std::strcmp(value, gnu) != 0) continue;
        g_gnu_format_named = true;
        return header_type_callback(own, arg, pac, pav);
    }
    return header_type_callback(value, arg, pac, pav);
}

// The compression letters GNU tar has beside -z, -j and -Z: one program
// each, which also reads the archive back.
void choose_compressor(Settings& s, const Local& l) {
    const std::pair<int, const char*> programs[] = {
        {l.xz, "xz"}, {l.zstd, "zstd"}, {l.lzip, "lzip"}, {l.lzop, "lzop"}};
    ArchiveSettings& ar = s.archive;
    int given = (ar.gzip != 0) + (ar.bzip2 != 0) + (ar.compress != 0) + (ar.compress_program != nullptr);
    for (const auto& [on, program] : programs) {
        if (!on) continue;
        if (given++ > 0) {
            warn_code(-1, "Conflicting compression options.\n");
            gnu_tar_usage(EXIT_USAGE);
        }
        ar.compress_program = program;
    }
}

struct Row {
    const char* entry;
    OptTarget target;
};

// The GNU tar entries after the shared block, in matching order; entries
// in one group share a target. "directory*" is the long form of -C.
std::vector<Row> rows(Settings& s, Local& l) {
    OperationSettings& op = s.operation;
    ArchiveSettings& ar = s.archive;
    ExtractionSettings& ex = s.extraction;
    SelectionSettings& se = s.selection;
    return {
        {"copy", opt(&op.copy)}, {"diff", opt(&op.diff)}, {"H&", opt(gnu_format_option, &s)},
        {"format&", opt(gnu_format_option, &s)},
        {"z", opt(&ar.gzip)}, {"bz", opt(&ar.bzip2)},
        {"create", opt(&op.create)}, {"c", opt(&op.create)},
        {"append", opt(&op.replace)}, {"r", opt(&op.replace)},
        {"list", opt(&op.list)}, {"t", opt(&op.list)},
        {"update", opt(&op.update)}, {"u", opt(&op.update)},
        {"extract", opt(&op.extract)}, {"get", opt(&op.extract)}, {"x", opt(&op.extract)},
        {"compare", opt(&op.diff)}, {"d", opt(&op.diff)},
        {"catenate", opt(&l.concatenate)}, {"concatenate", opt(&l.concatenate)}, {"A", opt(&l.concatenate)},
        {"delete", opt(&l.del)},
        {"verify", opt(&l.verify)}, {"W", opt(&l.verify)},
        {"remove-files", opt(&l.remove_files)},
        {"keep-old-files", opt(&ex.keep_old_files)}, {"k", opt(&ex.keep_old_files)},
        {"unlink-first", opt(&ex.remove_first)}, {"U", opt(&ex.remove_first)},
        {"recursive-unlink", opt(&ex.remove_recursive)},
        {"sparse", opt(&s.creation.sparse)}, {"S", opt(&s.creation.sparse)},
        {"to-stdout", opt(&ex.to_stdout)}, {"O", opt(&ex.to_stdout)},
        {"incremental", opt(&l.incremental)}, {"G", opt(&l.incremental)},
        {"listed-incremental*", opt(&l.listed_incremental)}, {"g*", opt(&l.listed_incremental)},
        {"ignore-failed-read", opt(&l.ignore_failed_read)},
        {"owner*", opt(&l.owner)}, {"group*", opt(&l.group)}, {"mode*", opt(&l.mode)},
        {"atime-preserve", opt(&s.creation.reset_atime)},
        {"modification-time", opt(&ex.no_restore_times)}, {"m", opt(&ex.no_restore_times)},
        {"same-owner", opt(&l.same_owner)}, {"no-same-owner", opt(&ex.nochown)},
        {"numeric-owner", opt(&s.metadata.numeric)},
        {"same-permissions", opt(&ex.restore_permissions)}, {"preserve-permissions", opt(&ex.restore_permissions)},
        {"p", opt(&ex.restore_permissions)},
        {"no-same-permissions", opt(&ex.no_p)},
        {"same-order", opt(&l.same_order)}, {"preserve", opt(&l.same_order)},
        {"preserve-order", opt(&l.same_order)}, {"s", opt(&l.same_order)},
        {"force-local", opt(&ar.force_local)},
        {"file&", opt(archive_name_option, &s)}, {"f&", opt(archive_name_option, &s)},
        {"rsh-command*", opt(&l.rsh_command)},
        {"multi-volume", opt(&ar.multivol)}, {"M", opt(&ar.multivol)},
        {"tape-length&", opt(volume_kbytes_option, &s)}, {"L&", opt(volume_kbytes_option, &s)},
        {"new-volume-script*", opt(&ar.new_volume_script)}, {"info-script*", opt(&ar.new_volume_script)},
        {"F*", opt(&ar.new_volume_script)},
        {"volno-file*", opt(&l.volno_file)},
        {"blocking-factor&", opt(block_count_option, &s)}, {"b&", opt(block_count_option, &s)},
        {"record-size&", opt(record_size_option, &l.record_size)},
        {"ignore-zeros", opt(&ar.ignore_checksum_errors)}, {"i", opt(&ar.ignore_checksum_errors)},
        {"read-full-records", opt(&ar.read_full_records)}, {"B", opt(&ar.read_full_records)},
        {"label*", opt(&ar.volume_label)}, {"V*", opt(&ar.volume_label)},
        {"old-archive", opt(&l.old_format)}, {"portability", opt(&l.old_format)}, {"o", opt(&l.o_letter)},
        {"posix", opt(&l.posix)},
        {"bzip2", opt(&ar.bzip2)}, {"j", opt(&ar.bzip2)},
        {"gzip", opt(&ar.gzip)}, {"ungzip", opt(&ar.gzip)},
        {"compress", opt(&ar.compress)}, {"uncompress", opt(&ar.compress)}, {"Z", opt(&ar.compress)},
        {"use-compress-program*", opt(&ar.compress_program)}, {"I*", opt(&ar.compress_program)},
        {"xz", opt(&l.xz)}, {"J", opt(&l.xz)}, {"zstd", opt(&l.zstd)}, {"lzip", opt(&l.lzip)},
        {"lzop", opt(&l.lzop)},
        {"files-from*", opt(&se.list_file)}, {"T*", opt(&se.list_file)},
        {"null", opt(&se.read0)},
        {"exclude&", opt(exclude_option, &s)},
        {"exclude-from*", opt(&l.exclude_from)}, {"X*", opt(&l.exclude_from)},
        {"anchored", opt(&l.anchored)}, {"no-anchored", opt(&l.no_anchored)},
        {"ignore-case", opt(&l.ignore_case)}, {"no-ignore-case", opt(&l.no_ignore_case)},
        {"wildcards", opt(&l.wildcards)}, {"no-wildcards", opt(&l.no_wildcards)},
        {"wildcards-match-slash", opt(&l.wildcards_match_slash)},
        {"no-wildcards-match-slash", opt(&l.no_wildcards_match_slash)},
        {"absolute-names", opt(&ex.abs_path)}, {"P", opt(&ex.abs_path)},
        {"dereference", opt(&se.follow_symlinks)}, {"h", opt(&se.follow_symlinks)},
        {"no-recursion", opt(&se.no_descend)},
        {"one-file-system", opt(&se.xdev)}, {"l", opt(&se.xdev)},
        {"starting-file*", opt(&l.starting_file)}, {"K*", opt(&l.starting_file)},
        {"newer*", opt(&l.newer)}, {"after-date*", opt(&l.newer)}, {"N*", opt(&l.newer)},
        {"newer-mtime*", opt(&l.newer_mtime)},
        {"backup*", opt(&l.backup)}, {"suffix*", opt(&l.suffix)},
        {"v+", opt(&s.diagnostics.verbose)}, {"verbose+", opt(&s.diagnostics.verbose)},
        {"checkpoint", opt(&l.checkpoint)}, {"totals", opt(&l.totals)},
        {"block-number", opt(&s.diagnostics.block_number)}, {"R", opt(&s.diagnostics.block_number)},
        {"interactive", opt(&se.interactive)}, {"confirmation", opt(&se.interactive)}, {"w", opt(&se.interactive)},
        {"?", opt(&l.drive)},
    };
}

struct Table {
    std::string format;
    OptTargets targets;
};

Table table(Settings& s, Local& l) {
    Table t{std::string("C&,directory&,") + COMMON_OPTIONS, {opt(chdir_option, &s), opt(chdir_option, &s)}};
    add_common_targets(t.targets, s);
    for (const Row& r : rows(s, l)) {
        t.format += ',';
        t.format += r.entry;
        t.targets.push_back(r.target);
    }
    return t;
}

void apply_preset(Settings& s) {
    s.archive.default_header_type = 6;
    s.command_family = CommandFamily::tar_like;
    s.personality = Personality::gnutar;
    // -C stays in force for the names after it, and a relative one is
    // taken from the one before.
    s.selection.chdir_nested = 1;
    s.creation.no_dirslash = 0;
    s.archive.drive_digit = 0;
    // A -T list is read as GNU tar reads it: its directories are walked
    // when creating and select what lies below them when reading.
    s.selection.dodesc = 1;
    s.selection.list_as_arguments = 1;
    // Links left out of the archive are no problem of the run.
    s.selection.no_link_report = 1;
}

void refuse_if(bool given, const char* line, const char* second = nullptr) {
    if (given) refuse(gnu_tar_usage, line, second);
}

const char* const INCREMENTAL_HINT = "Use the true incremental dump feature from trov instead.\n";

// The refusals tested before the options that depend on them, in order.
void refuse_first(const Local& l) {
    refuse_if(l.concatenate, "The --concatenate option is not yet implemented.\n");
    refuse_if(l.del, "The --delete option is not yet implemented.\n");
    refuse_if(l.verify, "The --verify option is not implemented.\n", "Use the rewind and -diff from trov instead.\n");
    refuse_if(l.remove_files, "The --remove-files option is not yet implemented.\n");
    refuse_if(l.incremental, "The --incremental option is not implemented.\n", INCREMENTAL_HINT);
    refuse_if(l.listed_incremental, "The --listed-incremental option is not implemented.\n", INCREMENTAL_HINT);
    refuse_if(l.ignore_failed_read, "The --ignore-failed-read option is not yet implemented.\n");
    refuse_if(l.owner, "The --owner option is not yet implemented.\n");
    refuse_if(l.group, "The --group option is not yet implemented.\n");
    refuse_if(l.mode, "The --mode option is not yet implemented.\n");
}

void refuse_selection(const Local& l) {
    refuse_if(l.exclude_from, "The --exclude-from option is not yet implemented.\n");
    refuse_if(l.anchored, "The --anchored option is not yet implemented.\n");
    refuse_if(l.no_anchored, "The --no-anchored option is not yet implemented.\n");
    refuse_if(l.ignore_case, "The --ignore-case option is not yet implemented.\n");
    refuse_if(l.no_ignore_case, "The --no-ignore-case option is not yet implemented.\n");
    refuse_if(l.wildcards, "The --wildcards option is not yet implemented.\n");
    refuse_if(l.no_wildcards, "The --no-wildcards option is not yet implemented.\n");
    refuse_if(l.wildcards_match_slash, "The --wildcards-match-slash option is not yet implemented.\n");
    refuse_if(l.no_wildcards_match_slash, "The --no-wildcards-match-slash option is not yet implemented.\n");
    refuse_if(l.starting_file, "The --starting-file option is not yet implemented.\n");
    refuse_if(l.newer, "The --newer option is not implemented.\n",
              "Use the -newer option from trov with -ctime instead.\n");
    refuse_if(l.newer_mtime, "The --newer-mtime option is not implemented.\n",
              "Use the -newer option from trov without -ctime instead.\n");
    refuse_if(l.backup, "The --backup option is not yet implemented.\n");
    refuse_if(l.suffix, "The --suffix option is not yet implemented.\n");
    refuse_if(l.checkpoint, "The --checkpoint option is not yet implemented.\n");
}

// An --exclude pattern also matches after any '/' of a name: a bare
// ".git" leaves out every .git below the arguments.
void unanchor_patterns(std::vector<SelectionPattern>& patterns) {
    size_t given = patterns.size();
    for (size_t i = 0; i < given; i++) {
        const SelectionPattern& p = patterns[i];
        if (p.text.empty() || p.text[0] == '/' || p.text[0] == '*') continue;
        patterns.push_back({"*/" + p.text, p.directory});
    }
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Creating to the null device computes the archive without writing it.
bool archive_is_null_device(const Settings& s) {
    struct stat null_st, st;
    if (s.archive.archive_names.empty() || stat("/dev/null", &null_st) != 0) return false;
    const std::string& name = s.archive.archive_names[0];
    int rc = name == "-" ? fstat(STDOUT_FILENO, &st) : stat(name.c_str(), &st);
    return rc == 0 && same_file(st, null_st);
}

void finish_settings(Settings& s) {
    bool creating_now = creating(s);
    if ((creating_now || s.operation.extract) && s.diagnostics.verbose == 1) s.diagnostics.tpath = 1;
    if (creating_now && archive_is_null_device(s)) {
        s.archive.nullout = 1;
        s.fifo.use_fifo = 0;
    }
}

}  // namespace

const char* gnu_tar_walk_format() {
    static const std::string f = [] {
        Settings scratch;
        Local l;
        std::string full = table(scratch, l).format;
        // Without "C&,directory&," and the trailing "?".
        return full.substr(14, full.size() - 15) + "0,1,2,3,4,5,6,7";
    }();
    return f.c_str();
}

void parse_gnu_tar_options(int* pargc, char*** pargv) {
    Settings& s = mutable_settings();
    apply_preset(s);
    set_whole_long_names(true);
    Local l;
    Table t = table(s, l);
    split_clusters(t.format, pargc, pargv);
    int argc = *pargc;
    char** argv = *pargv;
    int ac = argc - 1;
    char** av = argv + 1;
    int rc = parse_all_options(&ac, &av, t.format.c_str(), t.targets);
    check_parse_result(rc, ac, av, gnu_tar_usage);
    check_drive_digit(l.drive, gnu_tar_usage);
    s.archive.drive_digit = l.drive;
    handle_common_help(s, "gnutar", print_gnu_tar_help, print_gnu_tar_xhelp);
    refuse_first(l);
    // The format options only shape what is written: -o read back is the
    // old --no-same-owner letter.
    const OperationSettings& op = s.operation;
    bool writes = op.create || op.replace || op.update;
    if (!writes && l.o_letter) s.extraction.nochown = 1;
    // GNU tar finds the format of what it reads by itself.
    if (!writes && g_gnu_format_named) s.archive.header_type = 0;
    if (l.same_owner) s.extraction.nochown = 0;
    refuse_if(l.same_order, "The --same-order option is completely useless.\n",
              "It is not needed as trov uses hash tables.\n");
    // The remote-tape connection starts this program as its remote shell.
    if (l.rsh_command && setenv("RSH", l.rsh_command, 1) != 0) fatal_sys("Cannot set RSH.\n");
    refuse_if(l.volno_file, "The --volno-file option is not yet implemented.\n");
    if (l.posix) {
        warn_code(-1, "The --posix option is outdated - ignored.\n");
        warn_code(-1, "Trov is posix by default.\n");
        warn_code(-1, "If you like to create other archive types, use -Htype from trov instead.\n");
    }
    refuse_selection(l);
    if (l.totals) s.diagnostics.time = 1;
    choose_compressor(s, l);
    const char* program = s.archive.compress_program;
    if (program && !split_words(program, s.archive.compress_words)) {
        warn_code(-1, "Bad compression program '%s'.\n", program);
        gnu_tar_usage(EXIT_USAGE);
    }
    // What the newer rule lets go is unlinked when it is in the way (a file
    // where a link or directory goes), as GNU tar does; nobody is asked.
    // -U replaces whatever is there, newer or not, unless -k keeps it.
    ExtractionSettings& ex = s.extraction;
    ex.replace_in_way = 1;
    if (ex.remove_first && !ex.keep_old_files) ex.unconditional = 1;
    // Every --exclude pattern leaves out what it matches.
    s.selection.invert_patterns = 1;
    s.selection.patterns_unreported = 1;
    unanchor_patterns(s.selection.patterns);
    // An excluded directory is not walked: what lies below it goes too.
    s.selection.match_tree = 1;

    CheckArgs ca;
    ca.old_format = writes && (l.old_format || l.o_letter);
    // ustar has no place for a sparse map: -S would store the holes as
    // data. Without -H the format GNU tar writes them in is taken.
    if (s.creation.sparse && op.create && !s.archive.header_type && !ca.old_format)
        s.archive.default_header_type = H_GNUTAR;
    ca.use_tape_variable = 1;
    ca.drive_digit = s.archive.drive_digit;
    ca.no_fifo = s.fifo.no_fifo;
    if (l.record_size >= 0) ca.blocks_bytes = l.record_size;
    check_settings(ca);
    refuse_unbuilt_features(s, FeatureCheck::options_checked);
    check_too_few_arguments(count_file_args(argc - 1, argv + 1));
    finish_settings(s);
}

}  // namespace trov
