/*
 * Turns a comma list of property names into the bit set that selects what is compared, and turns
 * such a set back into names. One keyword table serves the parser, the help text and the printing,
 * so a new property needs a row there and a bit in the header. The order of the rows decides both
 * which name an abbreviation selects and which of two synonyms is printed.
 */
#include "ops/diff/diffopts.h"

#include <cstring>
#include <string>

#include "base/messages.h"

namespace trov {
namespace {

// One row of the table. Rows with the same bits are synonyms, and a null help text keeps a row out
// of the printed help.
struct DiffKeyword {
    const char* name;
    uint32_t bits;
    const char* help;
};

constexpr uint32_t NEGATE = 0;  // marker rows: "not" and "!"

// Order matters: abbreviations select the first keyword they start.
const DiffKeyword keywords[] = {
    {"not", NEGATE, "if this option is present, exclude listed options"},
    {"!", NEGATE, "if this option is present, exclude listed options"},
    {"all", D_ALL, "compare everything"},
    {"perm", D_PERM, "compare file permissions"},
    {"mode", D_PERM, "compare file permissions"},
    {"type", D_TYPE, "compare file type"},
    {"nlink", D_NLINK, "compare linkcount (trov dump mode only)"},
    {"uid", D_UID, "compare owner of file"},
    {"gid", D_GID, "compare group of file"},
    {"uname", D_UNAME, "compare name of owner of file"},
    {"gname", D_GNAME, "compare name of group of file"},
    {"id", D_ID, "compare owner, group, ownername and groupname of file"},
    {"size", D_SIZE, "compare file size"},
    {"data", D_DATA, "compare content of file"},
    {"cont", D_DATA, "compare content of file"},
    {"rdev", D_RDEV, "compare rdev of device node"},
    {"hardlink", D_HLINK, "compare target of hardlink"},
    {"symlink", D_SLINK, "compare target of symlink"},
    {"sympath", D_SLPATH, "compare target pathname of symlink"},
    {"sparse", D_SPARS, "compare if both files are sparse or not"},
    {"atime", D_ATIME, "compare access time of file (only trov)"},
    {"mtime", D_MTIME, "compare modification time of file"},
    {"ctime", D_CTIME, "compare creation time of file (only trov)"},
    {"times", D_TIMES, "compare all times of file"},
    {"lmtime", D_LMTIME, "compare modification time of symlinks"},
    {"xtimes", D_XTIMES, "compare all times and lmtime"},
    {"dir", D_DIR, "compare directory content (trov dump mode only)"},
    {"acl", D_ACL, "compare access control lists (specify -acl also)"},
    {"xattr", D_XATTR, "compare extended attributes (specify -xattr also)"},
    {"fflags", D_FFLAGS, "compare extended file flags (specify -xfflags also)"},
    {"help", 0, nullptr},
};

// An item matches when it is the beginning of a keyword: "s" gives "size", "sy" gives "symlink",
// and "symp" is needed for "sympath". An item longer than the keyword does not match, and an empty
// one gives null.
const DiffKeyword* find_keyword(const std::string& item) {
    for (const DiffKeyword& k : keywords)
        if (!item.empty() && std::strncmp(k.name, item.c_str(), item.size()) == 0 &&
            std::strlen(k.name) >= item.size())
            return &k;
    return nullptr;
}

}  // namespace

void print_diffopts_help() {
    print_message("Diff options:\n");
    for (const DiffKeyword& k : keywords) {
        if (!k.help) continue;
        // "hardlink" fills a whole tab stop with its 8 letters, so one tab brings its text into
        // the column that the shorter names reach with two.
        const char* tabs = std::strcmp(k.name, "hardlink") == 0 ? "\t" : "\t\t";
        print_message("\t%s%s%s\n", k.name, tabs, k.help);
    }
    print_message("\nDefault is to compare everything except atime.\n");
}

int parse_diffopts(const char* text, uint32_t* result) {
    bool negate = false;
    uint32_t bits = 0;
    const char* p = text;
    for (;;) {
        const char* comma = std::strchr(p, ',');
        std::string item(p, comma ? comma - p : std::strlen(p));
        // A lone "!" leaves an empty item, which selects nothing but still negates.
        if (!item.empty() && item[0] == '!') {
            negate = true;
            item.erase(0, 1);
        }
        if (!item.empty()) {
            const DiffKeyword* k = find_keyword(item);
            if (!k) {
                print_message("Illegal diffopt.\n");
                print_diffopts_help();
                // The code below relies on this call not returning, since k is null here.
                exit_with(EXIT_USAGE);
            }
            // Tested by name before the bits, because the "help" row has the same zero bits as the
            // negation rows.
            if (std::strcmp(k->name, "help") == 0) {
                print_diffopts_help();
                exit_with(0);
            }
            if (k->bits == NEGATE) negate = true;
            else bits |= k->bits;
        }
        if (!comma) break;
        p = comma + 1;
    }
    // Negation applies to the whole list, wherever it was given. "not,mtime" first gives
    // 0xfffdffff; without D_MTIME the D_LMTIME bit goes too, which leaves 0xfff5ffff.
    if (negate) bits = ~bits;
    if (!(bits & D_MTIME)) bits &= ~D_LMTIME;
    if (!(bits & D_SLINK)) bits &= ~D_SLPATH;
    *result = bits;
    return 1;
}

void print_diffopts(FILE* stream, const char* lead, uint32_t bits) {
    std::string line = lead;
    bool first = true;
    // One name per bit: the first keyword that covers exactly that bit.
    for (uint32_t bit = 1; bit; bit <<= 1) {
        if (!(bits & bit)) continue;
        // Combined keywords never equal a single bit, so D_ID is printed as "uid,gid,uname,gname".
        // A bit without a keyword of its own, such as 0x8, prints nothing.
        for (const DiffKeyword& k : keywords)
            if (k.bits == bit) {
                if (!first) line += ',';
                line += k.name;
                first = false;
                break;
            }
    }
    line += '\n';
    std::fputs(line.c_str(), stream);
}

}  // namespace trov
