// The process-wide settings, grouped by area: one field per option, named
// after its long spelling or its meaning (aliases share one field), plus
// what the driver derives at start-up. Written only during start-up (driver
// and personalities); read everywhere else, ideally one area at a time.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace trov {

enum class Personality { own = 1, suntar = 2, gnutar = 3, pax = 10, cpio = 20 };
enum class CommandFamily { tar_like = 1, pax = 2, cpio = 3 };

constexpr int MAX_ARCHIVE_NAMES = 100;

struct DumpDate {
    int64_t sec = 0;
    int32_t usec = 0;
};

// What the run does; the driver checks the combination.
struct OperationSettings {
    int create = 0;   // -c
    int update = 0;   // -u
    int replace = 0;  // -r
    int extract = 0;  // -x
    int list = 0;     // -t
    int copy = 0;     // -copy
    int trace = 0;    // -n: show what extraction would do
    int diff = 0;     // -diff
    int print_artype = 0;
    int help = 0, xhelp = 0, version = 0;
    const char* diffopts_text = nullptr;  // diffopts= as given
    uint32_t diffopts = 0;
    int diffopts_given = 0;
};

// Archive names, blocking, volumes, compression and header details.
struct ArchiveSettings {
    std::vector<std::string> archive_names;  // file=, f=
    int archive_index = 0;                   // the volume's name in archive_names
    int use_tape_variable = 0;               // -T: the name comes from TAPE
    int force_local = 0;
    int header_type = 0;          // H=, artype=; the create header type, 0 = not given
    int default_header_type = 7;  // xtrov
    int blocking_factor = 20;     // records of 512-byte blocks
    int64_t block_size = 0;       // bs=, in bytes
    int64_t blocks_bytes = 0;     // blocks=/b=, in bytes
    int blocks_given = 0, block_size_given = 0;
    int read_full_records = 0;  // -B
    uint64_t volume_size = 0;   // tsize=: bytes until checked, then 512-byte blocks
    int volume_size_given = 0;
    int qic24 = 0, qic120 = 0, qic150 = 0, qic250 = 0, qic525 = 0;
    int multivol = 0;
    const char* new_volume_script = nullptr;
    const char* volume_label = nullptr;  // VOLHDR=
    int wready = 0;
    int compress = 0;  // -Z
    int gzip = 0;      // -z
    int bzip2 = 0;     // -bz, -j
    const char* compress_program = nullptr;
    // The program and its arguments when the value is a command line of
    // words (GNU tar's -I); empty: the value is one program name.
    std::vector<std::string> compress_words;
    int partial_last_record = 0;     // -P
    int ignore_checksum_errors = 0;  // -i
    int signed_checksum = 0;
    int nullout = 0;  // -nullout, -onull
    int no_xheader = 0;
    char drive_digit = 0;  // '0'..'7' from -0 .. -7, 0 = none
    int not_tape = 0;      // drive entry says the device is no tape
};

struct FifoSettings {
    int use_fifo = 1;       // on unless turned off
    int explicit_fifo = 0;  // -fifo: also where it is left out by default
    int no_fifo = 0;
    int64_t size = 0;  // fs=, in bytes; 0 = automatic
    int size_given = 0;
    int64_t size_max = 0;
    int shm = 0;
    int fifostats = 0;
};

// Which files take part, and how names are found and rewritten.
// A pat= pattern and the C= directory in force when it was given (none
// before the first C=).
struct SelectionPattern {
    std::string text;
    const char* directory = nullptr;
};

struct SelectionSettings {
    const char* change_directory = nullptr;  // C=
    int bsdchdir = 0;
    int chdir_nested = 0;  // a relative C= is taken from the C= before it
    int find_given = 0;
    int find_argc = 0;  // arguments after -find
    char** find_argv = nullptr;
    const char* list_file = nullptr;  // list=
    const char* argument_file = nullptr;  // more file arguments, one a line (cpio -E when reading)
    const char* pkglist = nullptr;
    int is_pkglist = 0;
    int read0 = 0;
    int dodesc = 0;
    // GNU tar's -T when reading: a list name selects as a file argument
    // does (what lies below a directory too), --exclude still applies, and
    // a name that selected nothing is reported.
    int list_as_arguments = 0;
    int patterns_unreported = 0;  // an exclusion that matched nothing is no problem
    std::vector<SelectionPattern> patterns;  // pattern=, pat=
    int invert_patterns = 0;            // -not, -V
    int notarg = 0;                     // -notarg, -pax-c
    int pax_match = 0;
    int pax_n = 0;
    int match_tree = 0;
    std::vector<std::string> substitutions;  // s=
    const char* newer = nullptr;
    DumpDate newer_time;
    int ctime = 0;
    int64_t maxsize = 0;
    int nodump = 0;
    int no_descend = 0;        // -D
    int xdev = 0;              // -M, -xdev
    int exclude_level = 0;     // -F count: SCCS/RCS, core and object files
    int interactive = 0;       // -w
    int pax_i = 0;
    int follow_symlinks = 0;   // -h, -L
    int walk_flags = 9;        // pax-L, pax-H, pax-P
    int no_link_report = 0;    // -l
    int no_directories = 0;    // -d
    int no_specials = 0;       // -S
};

struct CreationSettings {
    int reset_atime = 0;  // -a, -atime
    int dirmode = 0;
    int sparse = 0;
    int link_dirs = 0;
    int no_dirslash = 0;
    int data_change_warn = 0;
};

struct ExtractionSettings {
    int unconditional = 0;   // -U
    int keep_old_files = 0;  // -k, -keep-old-files
    int refresh_old_files = 0;
    int xdir = 0, xdot = 0;
    int extract_no_directories = 0;  // -d as given, kept for extraction in copy mode
    int no_restore_times = 0;        // -m
    int no_restore_atime = 0;        // -pax-p a
    int nochown = 0;                 // -o, -nochown
    int restore_permissions = 0;     // -p
    int no_p = 0;
    const char* pax_p = nullptr;
    int pax_p_restore_owner = 0;
    int to_stdout = 0;
    int force_hole = 0;
    int force_remove = 0;
    int replace_in_way = 0;  // the peers' lines: what is at a member's own name goes unasked
    int ask_remove = 0;
    int remove_first = 0;
    int remove_recursive = 0;
    int abs_path = 0;      // -/
    int allow_dotdot = 0;  // -..
    int secure_links = 0;
    int copylinks = 0, copyhardlinks = 0, copysymlinks = 0, copydlinks = 0;
    int hardlinks = 0, symlinks = 0;
    int no_fsync = 0;
    const char* dir_owner_text = nullptr;
    const char* dir_group_text = nullptr;
    int64_t dir_owner = -1;
    int64_t dir_group = -1;
    const char* umask_text = nullptr;
    int restore = 0, force_restore = 0;
};

struct MetadataSettings {
    int numeric = 0;
    int acl = 0;
    int xattr = 0;  // -xattr, -xattr-linux
    int xfflags = 0;
    int hpdev = 0;
    int modebits = 0;
    int meta = 0;
    int dumpmeta = 0;
    int old_format = 0;   // -O
    int obsolete_i = 0;   // -I, refused
};

// Incremental dumps.
struct DumpSettings {
    int level = -1;
    int cumulative = 0;  // -cumulative, -dump-cumulative
    const char* tardumps = "/etc/tardumps";
    int wtardumps = 0;
    const char* dumpdate = nullptr;
    const char* fs_name = nullptr;
    int dump_mode = 0;  // -dump
    int dump_is_partial = 0;
};

struct DiagnosticsSettings {
    int verbose = 0;  // -v count
    int block_number = 0;
    int tpath = 0;
    int pax_ls = 0;
    int prinodes = 0;
    int newest = 0, newest_file = 0;
    int debug = 0;
    int xdebug = 0;
    int time = 0;
    int no_statistics = 0;
    int silent = 0;
    int nowarn = 0;
    int lowmem = 0;
    std::vector<std::string> errctl_files;
    int abort_on_error = 0;  // -e
};

// How io uses the archive, decided by the driver from the operation:
// append is -u/-r, copy has no archive besides the FIFO ring.
enum class ArchiveAccess { read, create, append, copy };

// Decided by the driver at start-up, not given as options.
struct DerivedSettings {
    ArchiveAccess archive_access = ArchiveAccess::read;
    // A key-letter archive that is a non-empty plain file is overwritten
    // with a warning instead of refused.
    bool key_letter_overwrite_warns = false;
    // H= (or -O) was given: -u and -r then write it instead of the archive's format.
    bool header_type_given = false;
    FILE* list_stream = stdout;
    FILE* answer_stream = nullptr;
    DumpDate dump_date;
    int64_t now_plus_60 = 0;
    int64_t six_months_ago = 0;
    std::string start_directory;
    const char* copy_target = nullptr;
    int file_arg_count = 0;
    int internal_uid = 0;
    const char* defaults_file = nullptr;  // test seam: replaces the shipped path
    const char* version = "";             // the version text, as -version shows it
};

struct Settings {
    Personality personality = Personality::own;
    CommandFamily command_family = CommandFamily::tar_like;
    std::string command_name;  // base name of argv[0]

    OperationSettings operation;
    ArchiveSettings archive;
    FifoSettings fifo;
    SelectionSettings selection;
    CreationSettings creation;
    ExtractionSettings extraction;
    MetadataSettings metadata;
    DumpSettings dumps;
    DiagnosticsSettings diagnostics;
    DerivedSettings derived;
};

// Read access for every module.
const Settings& settings();
// Write access, for start-up code only (driver and personalities).
Settings& mutable_settings();

}  // namespace trov
