#include "driver/operations.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/dirs.h"
#include "base/messages.h"
#include "base/settings.h"
#include "driver/check_settings.h"
#include "driver/options/option_values.h"
#include "formats/devices.h"
#include "formats/header_types.h"
#include "formats/names.h"
#include "formats/pax/xheader.h"
#include "formats/props.h"
#include "formats/tar/header_detect.h"
#include "formats/volume/volhdr.h"
#include "io/buffer.h"
#include "io/compression_type.h"
#include "io/fifo/fifo.h"
#include "io/filters/filter.h"
#include "ops/create/volume.h"
#include "ops/diff/diff.h"
#include "ops/extract/extract.h"
#include "ops/list/list.h"
#include "ops/update/update.h"
#include "select/selection.h"

namespace trov {

namespace {
bool g_problems = false;
}  // namespace

// The first block of a plain file that is no header of ours: note what
// compresses it. Without a filter to put in between, the header reader
// then names the compression instead of trying it.
void note_compression(const char* block, int64_t count) {
    if (count <= 0) return;
    TCB tcb{};
    std::memcpy(tcb.t_block, block, static_cast<std::size_t>(std::min<int64_t>(count, sizeof tcb.t_block)));
    if (count >= 512 && get_hdrtype(tcb, false, block_number()) != H_UNDEF) return;
    int type = compression_type(block, static_cast<std::size_t>(count));
    set_found_compression(type);
    if (!buffer_hooks().start_compression_filter) return;
    const Settings& s = settings();
    bool quiet = s.diagnostics.silent || s.operation.print_artype;
    if (type >= C_PACK && type <= C_PKZIP) {
        if (!quiet) warn_code(-1, "WARNING: Archive is '%s' compressed, trying to use the -z option.\n", compression_name(type));
        mutable_settings().archive.gzip = 1;
    } else if (type == C_BZIP2) {
        if (!quiet) warn_code(-1, "WARNING: Archive is 'bzip2' compressed, trying to use the -bz option.\n");
        mutable_settings().archive.bzip2 = 1;
    } else if (named_by_program(type)) {
        // Not among the options' programs: they are named by program.
        const char* program = compression_name(type);
        if (!quiet)
            warn_code(-1, "WARNING: Archive is '%s' compressed, trying to use the compress-program=%s option.\n",
                      program, program);
        mutable_settings().archive.compress_program = program;
    } else if (type != C_UNKNOWN && !quiet) {
        warn_code(-1, "WARNING: Unknown compression type %d.\n", type);
    }
}

void setup_archive() {
    setup_buffer(settings().archive.blocking_factor);
    fifo_setup();
}

// The remote shell starts here, after privileges were dropped.
void open_archive_for_run() {
    settle_standard_streams(mutable_settings());
    open_remote();
    open_archive();
}

void prepare_formats() {
    const Settings& s = settings();
    int type = s.archive.header_type != 0 ? s.archive.header_type : s.archive.default_header_type;
    set_props(type);
    if (s.operation.create && s.archive.multivol && !(props().pr_flags & PR_MULTIVOL))
        fatal_code(EXIT_USAGE, "Multi volume archives are not supported with %s format.\n", header_type_name(type));
    device_init(s.diagnostics.debug != 0);
    names_init();
    xhdr_init();
    volhdr_init(fifo_volume_data(), FIFO_VOLUME_DATA_ROOM, version_string());
}

bool start_fifo_side() { return fifo_start(); }

void add_selection_patterns() {
    const Settings& s = settings();
    for (const SelectionPattern& p : s.selection.patterns) add_select_pattern(p.text.c_str(), p.directory);
}

void add_file_argument_pattern(const char* name, const char* directory) { add_select_argument(name, directory); }

// Only an extraction or diff follows the directories of the entries; they
// are relative to the directory the run started in.
void close_pattern_list() {
    static bool closed = false;
    if (closed) return;
    closed = true;
    const Settings& s = settings();
    if (s.operation.list || !(s.operation.extract || s.operation.diff)) {
        close_selection(nullptr, nullptr);
        return;
    }
    std::string start = s.derived.start_directory;
    if (start.empty()) {
        char* cwd = get_working_dir();
        start = cwd;
        std::free(cwd);
    }
    close_selection(start.c_str(), s.selection.change_directory);
}
void run_list() { list_archive(); }
void run_extract() { extract(settings().archive.volume_label); }
void run_diff() { diff(); }
void run_update_scan() { update_scan(); }
void write_volume_header_now() { write_volhdr(settings().archive.volume_label, true); }
void finish_archive() {
    if (fifo_active()) {
        finish();
        // Every copy of the filter's pipe is closed once the tape side ended.
        end_compression_filter();
    } else {
        close_archive();
    }
}

void report_end_of_run(bool interrupted) {
    if (!settings().diagnostics.no_statistics) report_unmatched();
    print_statistics();
    if (interrupted) print_interrupted_note();
    g_problems = problem_summary() != 0;
}

bool problems_reported() { return g_problems; }

}  // namespace trov
