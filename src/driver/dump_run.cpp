// The dump run: the reference dump chosen before the first file is
// archived, the volume header that describes the dump, and the record of a
// successful dump at the end.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/messages.h"
#include "base/settings.h"
#include "driver/operations.h"
#include "dump/dump_dates.h"
#include "formats/volume/volhdr.h"
#include "ops/create/volume.h"

namespace trov {
namespace {

// Carries what start_dump settled over to record_dump_at_end. While started is false no dump has
// begun, and the end step passes the exit code through.
struct DumpRun {
    bool started = false;
    std::string name;
    int flags = 0;
};
DumpRun g_run;

// The mounted device whose mount point is `dir`, from the kernel's table.
std::string mount_source(const char* dir) {
    FILE* f = std::fopen("/proc/self/mounts", "r");
    if (!f) return "";
    char source[4096], target[4096];
    std::string found;
    // Each width leaves room for the terminator in its 4096-byte array, and the rest of the line
    // is dropped. A later match overwrites an earlier one, so with two mounts on the same
    // directory the one listed last wins.
    while (std::fscanf(f, "%4095s %4095s %*[^\n]", source, target) == 2)
        if (std::strcmp(target, dir) == 0) found = source;
    std::fclose(f);
    return found;
}

const char* partial_mark(int flags) { return (flags & DUMP_PARTIAL) ? "P" : " "; }

// An empty text leaves the header field alone, for instance when no mount entry matched the
// directory.
void set_text(VolumeHeader& v, VolhdrString which, const std::string& text) {
    if (!text.empty()) volhdr_set_string(v, which, text.data(), text.size());
}

}  // namespace

void start_dump(const char* directory) {
    const Settings& s = settings();
    const char* fs = s.dumps.fs_name ? s.dumps.fs_name : directory;
    // Selection patterns make the dump partial even when the option was not given.
    bool partial = s.dumps.dump_is_partial || !s.selection.patterns.empty();
    int flags = (partial ? DUMP_PARTIAL : 0) | (s.dumps.cumulative ? DUMP_CUMULATIVE : 0);
    int level = s.dumps.level;

    VolumeHeader& v = volhdr_outgoing();
    set_text(v, VS_FILESYS, fs);
    set_text(v, VS_CWD, directory);
    set_text(v, VS_DEVICE, mount_source(directory));
    v.dumptype = partial ? DT_PARTIAL : DT_FULL;
    v.flags |= VH_DUMPTYPE;

    const DumpEntry* ref = find_previous_dump(fs, level, flags);
    // A partial dump above level 0 first wants a reference with its own flags, then settles for
    // one recorded with flags 0. Level 0 may go on without any reference.
    if (!ref && partial && level > 0) ref = find_previous_dump(fs, level, 0);
    if (!ref && level > 0) {
        warn_code(-1, "No level 0 dump entry found in '%s'.\n", s.dumps.tardumps);
        fatal_code(-1, "Perform a level 0 dump first.\n");
    }
    // Without a reference this keeps the current level and an empty date, so the "last level"
    // message below still has something to print.
    DumpEntry last{fs, level, DumpDate{}, flags};
    if (ref) {
        last = *ref;
        mutable_settings().selection.newer_time = ref->date;
        v.reflevel = ref->level;
        v.refdate = ref->date;
        v.flags |= VH_REFLEVEL | VH_REFDATE;
    }
    record_dump(fs, level, flags, s.derived.dump_date, true);
    g_run = DumpRun{true, fs, flags};

    warn_code(-1, "Type of this level %d%s dump: %s\n", level, partial_mark(flags), dumptype_name(v.dumptype));
    warn_code(-1, "Date of this level %d%s dump: %s\n", level, partial_mark(flags),
              dump_date_text(s.derived.dump_date));
    warn_code(-1, "Date of last level %d%s dump: %s\n", last.level, partial_mark(last.flags),
              dump_date_text(last.date));
    write_volhdr(s.archive.volume_label, true);
}

int record_dump_at_end(int code) {
    const Settings& s = settings();
    if (s.dumps.level < 0 || !s.dumps.wtardumps || !g_run.started) return code;
    if (code != 0) {
        warn_code(-1, "'%s' not written due to problems during backup.\n", s.dumps.tardumps);
        return code;
    }
    // Only exit code 0 gets here, so a dump with problems never becomes a reference. A failed
    // write turns that 0 into EXIT_PROBLEMS.
    bool ok = write_dumpdates(s.dumps.tardumps, g_run.name.c_str(), s.dumps.level, g_run.flags,
                              s.derived.dump_date);
    return ok ? code : EXIT_PROBLEMS;
}

}  // namespace trov
