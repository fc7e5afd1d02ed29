// Directory content of dump archives against the directory on disk.
#include <cstdlib>

#include "base/alloc.h"
#include "base/messages.h"
#include "base/settings.h"
#include "fs/fetchdir.h"
#include "ops/diff/diff.h"

namespace trov {
namespace {

// One slot more than count, so that an empty directory does not ask for zero bytes. The caller
// frees the array.
char** entry_array(int count) {
    return static_cast<char**>(alloc_or_die(sizeof(char*) * static_cast<size_t>(count + 1), "dir diff array"));
}

// Entries are stored behind their flag byte.
void list_only(FILE* out, const char* where, const char* dir, char* const* entries, int count) {
    for (int i = 0; i < count; i++) std::fprintf(out, "Only %s '%s': '%s'\n", where, dir, entries[i] + 1);
}

}  // namespace

bool diff_dir_content(FILE* out, const FileInfo& info) {
    const Settings& s = settings();
    int disk_count = 0;
    char* disk = fetchdir(info.f_name, &disk_count, nullptr, nullptr);
    if (!disk) {
        warn_sys("Cannot read dir '%s'.\n", info.f_name);
        // A directory that cannot be read counts as different; nothing has been allocated yet that
        // would need freeing.
        return true;
    }
    int archive_count = -1;
    char** archived = sortdir(info.f_dir, &archive_count);
    char** on_disk = sortdir(disk, &disk_count);
    // Equal counts do not settle it: "a, b" against "a, c" has two entries on each side. The names
    // are therefore compared in any case, which also fills the lists for the output below.
    bool differs = archive_count != disk_count;
    if (differs && (s.diagnostics.debug || s.diagnostics.verbose > 2))
        std::fprintf(out, "Archive ents: %d Disk ents: %d '%s'\n", archive_count, disk_count, info.f_name);
    char** only_archive = entry_array(archive_count);
    char** only_disk = entry_array(disk_count);
    int n_archive = 0, n_disk = 0;
    if (compare_dir(archive_count, disk_count, archived, on_disk, only_archive, only_disk, &n_archive, &n_disk) > 0)
        differs = true;
    if (s.diagnostics.debug || s.diagnostics.verbose > 1) {
        list_only(out, "on disk", info.f_name, only_disk, n_disk);
        list_only(out, "in archive", info.f_name, only_archive, n_archive);
    }
    // Only the arrays and the fetched listing are freed, not single entries; info.f_dir stays with
    // the member. The listing goes last, after all use of its names.
    std::free(only_archive);
    std::free(only_disk);
    std::free(archived);
    std::free(on_disk);
    std::free(disk);
    return differs;
}

}  // namespace trov
