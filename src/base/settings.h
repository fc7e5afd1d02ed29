// The process-wide settings: one field per option, named after the option
// (aliases share one field), plus what the driver derives at start-up.
// Written only during start-up; read everywhere else through settings().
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

struct Settings {
    Personality personality = Personality::own;
    CommandFamily command_family = CommandFamily::tar_like;
    std::string command_name;  // base name of argv[0]

    // Operation modes.
    int c = 0, u = 0, r = 0, x = 0, t = 0, copy = 0, n = 0, diff = 0;
    int print_artype = 0;
    int help = 0, xhelp = 0, version = 0;
    const char* diffopts_text = nullptr;
    uint32_t diffopts = 0;
    int diffopts_given = 0;

    // Archive and blocking.
    std::vector<std::string> archive_names;
    int archive_index = 0;
    int T = 0;
    int force_local = 0;
    int header_type = 0;          // create header type; 0 = not given
    int default_header_type = 7;  // xtrov
    int nblocks = 20;             // blocking factor
    int64_t bs = 0;               // bs=, in bytes
    int64_t blocks_bytes = 0;     // blocks=/b=, in bytes
    int blocks_given = 0, bs_given = 0;
    int B = 0;
    uint64_t tsize = 0;  // bytes until checked, then 512-byte blocks
    int tsize_given = 0;
    int qic24 = 0, qic120 = 0, qic150 = 0, qic250 = 0, qic525 = 0;
    int multivol = 0;
    const char* new_volume_script = nullptr;
    const char* VOLHDR = nullptr;
    int wready = 0;
    int Z = 0, z = 0, bz = 0;
    const char* compress_program = nullptr;
    int P = 0;
    int i = 0;
    int signed_checksum = 0;
    int nullout = 0;
    int no_xheader = 0;
    char drive_digit = 0;  // '0'..'7' from -0 .. -7, 0 = none
    int not_tape = 0;      // drive entry says the device is no tape

    // FIFO.
    int fifo = 1;
    int no_fifo = 0;
    int64_t fs = 0;  // FIFO size in bytes, 0 = automatic
    int fs_given = 0;
    int64_t fifo_size_max = 0;
    int shm = 0;
    int fifostats = 0;

    // Selection of files.
    const char* C = nullptr;
    int bsdchdir = 0;
    int find_given = 0;
    int find_argc = 0;  // arguments after -find
    char** find_argv = nullptr;
    const char* list = nullptr;
    const char* pkglist = nullptr;
    int is_pkglist = 0;
    int read0 = 0;
    int dodesc = 0;
    std::vector<std::string> patterns;
    int notpat = 0;  // -not, -V
    int notarg = 0;  // -notarg, -pax-c
    int pax_match = 0;
    int pax_n = 0;
    int match_tree = 0;
    std::vector<std::string> substitutions;
    const char* newer = nullptr;
    DumpDate newer_time;
    int ctime = 0;
    int64_t maxsize = 0;
    int nodump = 0;
    int D = 0;
    int M = 0;  // -M, -xdev
    int F = 0;
    int w = 0;
    int pax_i = 0;
    int h = 0;  // -h, -L
    int walkflags = 9;
    int l = 0;

    // Extraction.
    int U = 0;
    int k = 0;  // -k, -keep-old-files
    int refresh_old_files = 0;
    int xdir = 0, xdot = 0;
    int d = 0;
    int extract_d = 0;  // -d as given, kept for extraction in copy mode
    int m = 0;
    int o = 0;  // -o, -nochown
    int p = 0;
    int no_p = 0;
    const char* pax_p = nullptr;
    int pax_p_restore_owner = 0;
    int a = 0;  // -a, -atime
    int dirmode = 0;
    int to_stdout = 0;
    int force_hole = 0;
    int sparse = 0;
    int force_remove = 0;
    int ask_remove = 0;
    int remove_first = 0;
    int remove_recursive = 0;
    int abs_path = 0;  // -/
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

    // Metadata and format details.
    int numeric = 0;
    int acl = 0;
    int xattr = 0;  // -xattr, -xattr-linux
    int xfflags = 0;
    int hpdev = 0;
    int modebits = 0;
    int link_dirs = 0;
    int meta = 0;
    int dumpmeta = 0;
    int no_dirslash = 0;
    int O = 0;
    int S = 0;
    int I = 0;

    // Incremental dumps.
    int level = -1;
    int cumulative = 0;
    const char* tardumps = "/etc/tardumps";
    int wtardumps = 0;
    const char* dumpdate = nullptr;
    const char* fs_name = nullptr;
    int dump = 0;
    int dump_is_partial = 0;

    // Listing and diagnostics.
    int v = 0;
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
    int e = 0;
    int data_change_warn = 0;

    // Derived by the driver.
    FILE* list_stream = stdout;
    FILE* answer_stream = nullptr;
    DumpDate dump_date;
    int64_t now_plus_60 = 0;
    int64_t six_months_ago = 0;
    std::string start_directory;
    const char* copy_target = nullptr;
    int file_arg_count = 0;
    int uid = 0;  // internal user id
    const char* defaults_file = nullptr;  // test seam: replaces the shipped path
};

// Read access for every module.
const Settings& settings();
// Write access, for start-up code only (driver and personalities).
Settings& mutable_settings();

}  // namespace trov
