/*
 * Looks up site defaults in a text file and turns them into archive settings and a FIFO size. One
 * file at a time is open in g_file, and read_default searches it from the top, leaving its result
 * in the shared g_line. get_archive_entry and apply_fifo_defaults each open, read and close on
 * their own, so a file the caller had open is closed afterwards. A missing entry is survivable,
 * but a size that cannot be parsed is fatal.
 */
#include "driver/options/defaults.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/getargs.h"
#include "base/messages.h"
#include "base/settings.h"

namespace trov {
namespace {

constexpr const char* TROV_DEFAULTS = "/etc/default/trov";
constexpr const char* TAR_DEFAULTS = "/etc/default/tar";

FILE* g_file = nullptr;
// Holds a line of up to 510 characters with its newline and terminator.
char g_line[512];

// Test hook: the driver sets settings().defaults_file from the environment
// variable TROV_DEFAULTS_FILE, which only the tests use, so that they need
// not touch /etc.
const char* shipped(const char* path) {
    // The override stands in for both shipped paths, but a name passed to defaults_file_name
    // bypasses it.
    const char* override_path = settings().derived.defaults_file;
    return override_path ? override_path : path;
}

// Splits a drive entry at blanks and tabs.
std::vector<std::string> split_fields(std::string_view value) {
    // Runs of blanks count as one separator, so no field is ever empty and callers may read its
    // first character.
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) i++;
        size_t start = i;
        while (i < value.size() && value[i] != ' ' && value[i] != '\t') i++;
        if (i > start) fields.emplace_back(value.substr(start, i - start));
    }
    return fields;
}

}  // namespace

const char* defaults_file_name(const char* name) { return name ? name : shipped(TROV_DEFAULTS); }

const char* tar_defaults_file_name() { return shipped(TAR_DEFAULTS); }

const char* drive_defaults_file_name() {
    if (settings().personality == Personality::suntar) return tar_defaults_file_name();
    return defaults_file_name(nullptr);
}

int open_defaults(const char* name) {
    close_defaults();
    // A null name only closes the old file and still reports success; read_default then finds
    // nothing.
    if (!name) return 0;
    g_file = std::fopen(name, "r");
    return g_file ? 0 : -1;
}

const char* read_default(const char* key) {
    if (!g_file) return nullptr;
    std::rewind(g_file);
    size_t keylen = std::strlen(key);
    while (std::fgets(g_line, sizeof g_line, g_file)) {
        size_t len = std::strlen(g_line);
        // An overlong line or a last line without newline ends the search.
        if (len == 0 || g_line[len - 1] != '\n') return nullptr;
        g_line[len - 1] = '\0';
        // This is a plain prefix match at the start of the line, so the key must include its "=".
        // With "archive1=" the line "archive1=/dev/x 20 0" yields "/dev/x 20 0", whereas
        // "archive1" alone would also match "archive10=".
        if (std::strncmp(g_line, key, keylen) == 0) return g_line + keylen;
    }
    return nullptr;
}

void close_defaults() {
    if (g_file) std::fclose(g_file);
    g_file = nullptr;
}

int get_archive_entry(const char* key, const char* file_name) {
    const char* file = defaults_file_name(file_name);
    // A file that cannot be opened is passed over silently, while a file without the entry earns a
    // warning.
    if (open_defaults(file) < 0) return 0;
    const char* value = read_default(key);
    if (!value) {
        close_defaults();
        warn_code(-1, "Missing or invalid '%s' entry in %s.\n", key, file);
        return 0;
    }
    // The fields are copies and do not depend on g_line, which the next read overwrites.
    std::vector<std::string> fields = split_fields(value);
    close_defaults();
    if (fields.empty()) {
        warn_code(-1, "'%s' entry in %s is empty!\n", key, file);
        return 0;
    }
    if (fields.size() < 2) {
        warn_code(-1, "Block component missing in '%s' entry in %s.\n", key, file);
        return 0;
    }
    int64_t bs;
    if (!parse_size(fields[1].c_str(), 512, &bs)) fatal_code(-1, "Bad blocksize entry for '%s' in %s.\n", key, file);
    // Below one block the blocking factor would be 0, which nothing after
    // this point can cope with.
    if (bs < 512 || bs > INT32_MAX) fatal_code(-1, "Invalid blocksize '%s'.\n", fields[1].c_str());
    if (fields.size() < 3) {
        warn_code(-1, "Size component missing in '%s' entry in %s.\n", key, file);
        return 0;
    }
    int64_t tsize;
    if (!parse_size(fields[2].c_str(), 1024, &tsize)) fatal_code(-1, "Bad size entry for '%s' in %s.\n", key, file);

    // Only a complete entry changes the settings, so that a broken one
    // leaves the archive on standard input or output.
    Settings& s = mutable_settings();
    // Only the first name is replaced; further archive names stay in place.
    if (s.archive.archive_names.empty())
        s.archive.archive_names.push_back(fields[0]);
    else
        s.archive.archive_names[0] = fields[0];
    s.archive.blocking_factor = static_cast<int>(bs / 512);
    // Computed from the factor, so the size is a whole number of 512-byte blocks: 1000 bytes give
    // factor 1 and block size 512.
    s.archive.block_size = static_cast<int64_t>(s.archive.blocking_factor) * 512;
    s.archive.volume_size = static_cast<uint64_t>(tsize / 512);
    // Without a fourth field the flag keeps its earlier value.
    if (fields.size() > 3) s.archive.not_tape = fields[3][0] == 'n' || fields[3][0] == 'N';
    return 1;
}

void apply_fifo_defaults(int64_t* fifo_size, const char* file_name) {
    const char* file = defaults_file_name(file_name);
    int64_t size = *fifo_size;
    int64_t max = 0;
    bool have_max = false;
    // A size the caller already gave is not looked up here, but the maximum below still caps it.
    if (size <= 0 && open_defaults(file) == 0) {
        if (const char* value = read_default("TROV_FIFOSIZE=")) {
            if (!parse_size(value, 1, &size)) fatal_code(-1, "Bad fifo size default.\n");
        }
    }
    // Opening again closes the handle from the first lookup.
    if (size > 0 && open_defaults(file) == 0) {
        if (const char* value = read_default("TROV_FIFOSIZE_MAX=")) {
            if (!parse_size(value, 1, &max)) fatal_code(-1, "Bad max fifo size default.\n");
            have_max = true;
        }
    }
    // have_max tells a missing maximum from a zero one; without it, a file with no maximum would
    // cut every size to 0.
    if (have_max && size > max) size = max;
    if (size > 0) *fifo_size = size;
    close_defaults();
}

}  // namespace trov
