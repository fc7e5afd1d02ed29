// Fuzz target for the whole extraction path: the input is an archive that
// `trov -x` extracts, as a plain file, into an empty directory of its own,
// which is removed (without following any link) after every input. The
// program's exits come back here through an exit handler, as in the
// listing target. The last byte of the input picks the options; one of
// them restores incrementally, the first bytes then being the restore
// database found in the directory (two bytes of length, then the text).
// It runs as an unprivileged user (root becomes nobody): device nodes,
// owners and links to files of others are then refused by the kernel
// whatever the archive says. Every file is capped in size.
// Built with clang and -fsanitize=fuzzer it is a libFuzzer target
// (fuzz/run_libfuzzer.sh extract [SECONDS]); built with
// TROV_FUZZ_STANDALONE it carries its own driver.
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/archive_stats.h"
#include "base/messages.h"
#include "command_settings.h"
#include "exit_trap.h"
#include "base/settings.h"
#include "driver/check_settings.h"
#include "driver/operations.h"
#include "driver/wiring.h"
#include "dump/restore_db.h"
#include "formats/checksum.h"
#include "formats/header_state.h"
#include "formats/pax/xheader.h"
#include "formats/tar/tcb_to_info.h"
#include "io/buffer.h"
#include "ops/extract/extract.h"
#include "personalities/personality.h"

namespace {

constexpr uid_t NOBODY = 65534;

// The directory every input is extracted into, made once per process. Run
// by root, the process becomes nobody first, for good: a hostile archive
// then makes no device node that a later member could write through.
const std::string& work_dir() {
    static std::string dir = [] {
        const bool root = geteuid() == 0;
        const char* tmp = root ? nullptr : std::getenv("TMPDIR");
        std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/extract_fuzz.XXXXXX";
        std::vector<char> name(t.begin(), t.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) std::abort();
        if (root && (chown(name.data(), NOBODY, NOBODY) != 0 || setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 ||
                     setuid(NOBODY) != 0 || setuid(0) == 0))
            std::abort();
        static std::string kept(name.data());
        std::atexit([] { rmdir(kept.c_str()); });
        return kept;
    }();
    return dir;
}

int remove_one(const char* path, const struct stat*, int type, struct FTW* ftw) {
    if (ftw->level == 0) return 0;
    if (type == FTW_DP || type == FTW_D || type == FTW_DNR) return rmdir(path) == 0 ? 0 : 0;
    unlink(path);
    return 0;
}

int open_up(const char* path, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_D || type == FTW_DNR) chmod(path, (st->st_mode & 07777) | 0700);
    return 0;
}

// Empties the work directory; nothing outside it is touched (FTW_PHYS).
void empty_work_dir() {
    if (chdir("/") != 0) std::abort();
    // Directories left without search permission are opened up first.
    for (int pass = 0; pass < 3; pass++) {
        nftw(work_dir().c_str(), open_up, 32, FTW_PHYS);
        nftw(work_dir().c_str(), remove_one, 32, FTW_PHYS | FTW_DEPTH);
    }
}

const trov::Settings& extract_settings() {
    static const trov::Settings saved = command_settings::parsed({"-x"});
    return saved;
}

void set_options(uint8_t flags) {
    trov::Settings& s = trov::mutable_settings();
    s = extract_settings();
    s.archive.ignore_checksum_errors = flags & 1;
    s.extraction.unconditional = (flags >> 1) & 1;
    s.extraction.keep_old_files = (flags >> 2) & 1;
    s.extraction.restore = (flags >> 3) & 1;
    s.extraction.restore_permissions = (flags >> 4) & 1;
    s.metadata.xattr = (flags >> 4) & 1;
    s.extraction.no_fsync = 1;
    static const int types[] = {0, 5, 6, -6};
    s.archive.header_type = types[flags >> 6];
}

void reset_run() {
    command_settings::reset_reading();
    trov::reset_extraction_state();
    trov::restore_db_reset();
}

void seal_blocks(std::vector<char>& bytes) {
    for (size_t at = 0; at + trov::TCB_SIZE <= bytes.size(); at += trov::TCB_SIZE) {
        char* block = bytes.data() + at;
        bool empty = true;
        for (size_t i = 0; i < trov::TCB_SIZE && empty; i++) empty = block[i] == 0;
        if (!empty) trov::write_checksum(block);
    }
}

bool write_database(const char* data, size_t size) {
    int fd = open(trov::RESTORE_SYMTABLE, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    return ok;
}

void limit_files() {
    static bool done = [] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit r = {1 << 24, 1 << 24};
        setrlimit(RLIMIT_FSIZE, &r);
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    limit_files();
    const uint8_t flags = data[size - 1];
    std::vector<char> bytes(data, data + size - 1);
    empty_work_dir();
    if (chdir(work_dir().c_str()) != 0) std::abort();
    if (flags & 8) {
        if (bytes.size() < 2) return 0;
        size_t db = (static_cast<unsigned char>(bytes[0]) << 8) | static_cast<unsigned char>(bytes[1]);
        if (db > bytes.size() - 2) db = bytes.size() - 2;
        if (db > 0 && !write_database(bytes.data() + 2, db)) return 0;
        bytes.erase(bytes.begin(), bytes.begin() + 2 + static_cast<std::ptrdiff_t>(db));
    }
    if (flags & 0x20) seal_blocks(bytes);
    if (!exit_trap::put_input(bytes.data(), bytes.size())) return 0;
    extract_settings();
    set_options(flags);
    reset_run();
    exit_trap::add_handler();
    if (setjmp(exit_trap::point) == 0) {
        exit_trap::armed = true;
        trov::setup_archive();
        trov::settle_standard_streams(trov::mutable_settings());
        trov::open_archive();
        trov::prepare_formats();
        trov::run_extract();
    }
    exit_trap::armed = false;
    trov::close_archive();
    empty_work_dir();
    return 0;
}

#ifdef TROV_FUZZ_STANDALONE
#include "archive_inputs.h"

int main(int argc, char** argv) {
    return fuzz_driver::run(argc, argv, "extract_fuzz", 7001, archive_inputs::make_input);
}
#endif
