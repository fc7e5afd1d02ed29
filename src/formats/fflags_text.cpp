/*
 * Converts between a word of inode flags and a list of names, both ways through one table. Writing
 * walks the table and emits one name per bit, while reading splits the text and looks up each
 * word, aliases included. Text may therefore come back with other names or in another order, but
 * with the same known bits.
 */
#include "formats/fflags_text.h"

#include <cstring>
#include <linux/fs.h>

namespace trov {
namespace {

struct FlagName {
    const char* name;
    uint32_t bit;
};

// The first name of a bit is the one written; the others are read too.
constexpr FlagName names[] = {
    {"sappnd", FS_APPEND_FL},
    {"schg", FS_IMMUTABLE_FL},
    {"nodump", FS_NODUMP_FL},
    {"noatime", FS_NOATIME_FL},
    {"sync", FS_SYNC_FL},
    {"dirsync", FS_DIRSYNC_FL},
    {"compress", FS_COMPR_FL},
    {"nocompress", FS_NOCOMP_FL},
    {"nocow", FS_NOCOW_FL},
    {"secdel", FS_SECRM_FL},
    {"undel", FS_UNRM_FL},
    {"journal-data", FS_JOURNAL_DATA_FL},
    {"notail", FS_NOTAIL_FL},
    {"topdir", FS_TOPDIR_FL},
    {"projinherit", FS_PROJINHERIT_FL},
    {"sappend", FS_APPEND_FL},
    {"uappnd", FS_APPEND_FL},
    {"uappend", FS_APPEND_FL},
    {"schange", FS_IMMUTABLE_FL},
    {"simmutable", FS_IMMUTABLE_FL},
    {"uchg", FS_IMMUTABLE_FL},
    {"uchange", FS_IMMUTABLE_FL},
    {"uimmutable", FS_IMMUTABLE_FL},
};

}  // namespace

std::string fflags_to_text(uint32_t flags) {
    std::string text;
    uint32_t done = 0;
    for (const FlagName& f : names) {
        // The done mask keeps aliases out: FS_APPEND_FL yields "sappnd" and not "sappend" as well.
        if (!(flags & f.bit) || (done & f.bit)) continue;
        done |= f.bit;
        if (!text.empty()) text += ',';
        text += f.name;
    }
    return text;
}

// Commas, blanks and tabs all separate, and empty words are passed over. Empty text gives 0 and
// true.
bool text_to_fflags(const char* text, std::size_t len, uint32_t* flags) {
    uint32_t value = 0;
    bool ok = true;
    std::size_t i = 0;
    while (i < len) {
        std::size_t start = i;
        while (i < len && text[i] != ',' && text[i] != ' ' && text[i] != '\t') i++;
        std::size_t n = i - start;
        if (n > 0) {
            bool found = false;
            for (const FlagName& f : names) {
                // The word has no NUL of its own, so the lengths are compared first; this also
                // keeps "no" from matching "nodump".
                if (std::strlen(f.name) == n && std::memcmp(f.name, text + start, n) == 0) {
                    value |= f.bit;
                    found = true;
                    break;
                }
            }
            ok = ok && found;
        }
        i++;
    }
    *flags = value;
    return ok;
}

}  // namespace trov
