/*
 * Holds the properties of each archive format and the one set currently in force. The rows of the
 * format registry are expanded once into two tables, one for normal use and one for dumps, with
 * tar's properties standing in for codes that have none. set_props copies an entry into the
 * current record, which props and props_type then give out. Until it is called, the current format
 * is H_XTROV.
 */
#include "formats/props.h"

#include <cstring>

#include "base/messages.h"
#include "base/settings.h"
#include "formats/header_types.h"
#include "formats/registry.h"

namespace trov {
namespace {

// The NUL typeflag is marked separately because it ends the strings and cannot be listed in them.
// A character in both strings gets both bits. A row with valid set must also have meta.
void fill_typeflags(Props& p, const FormatProps& r) {
    if (!r.valid) return;
    p.pr_typeflagtab[0] = TF_VALID;
    for (const char* c = r.valid; *c; c++) p.pr_typeflagtab[static_cast<unsigned char>(*c)] |= TF_VALID;
    for (const char* c = r.meta; *c; c++) p.pr_typeflagtab[static_cast<unsigned char>(*c)] |= TF_META;
}

Props make_props(const FormatProps& r, bool dump) {
    Props p;
    std::memset(&p, 0, sizeof p);
    p.pr_maxsize = r.maxsize;
    p.pr_hdrsize = r.hdrsize;
    p.pr_flags = r.flags;
    p.pr_xhdflags = r.xhdflags;
    p.pr_xhmask = r.xhmask;
    p.pr_fillc = r.fillc;
    p.pr_xc = r.xc;
    p.pr_pad = r.pad;
    p.pr_diffmask = r.diffmask;
    p.pr_nflags = r.nflags;
    p.pr_maxnamelen = r.maxname;
    p.pr_maxlnamelen = r.maxlname;
    p.pr_maxsname = r.sname;
    p.pr_maxslname = r.slname;
    p.pr_maxprefix = r.prefix;
    p.pr_sparse_in_hdr = r.sparse_in_hdr;
    // A row with no types of its own for dumps uses its normal ones.
    uint32_t xftypes = dump && r.dump_xftypes ? r.dump_xftypes : r.xftypes;
    // Bit c of the mask becomes entry c: 0x5 enables types 0 and 2.
    for (uint32_t c = 0; c < 32; c++) p.pr_xftypetab[c] = (xftypes >> c) & 1;
    fill_typeflags(p, r);
    return p;
}

// The properties of a code's own row, or nullptr.
const FormatProps* own_props(long long code) {
    // Also keeps indexes into the tables of H_MAX + 1 entries in range. Callers pass codes that
    // are not negative.
    if (code > H_MAX) return nullptr;
    const FormatRow* row = find_format(static_cast<int>(code));
    return row ? row->props : nullptr;
}

bool has_entry(long long code) { return own_props(code) != nullptr; }

// The tar row must exist and have properties; it is used here without a check.
const FormatProps& props_or_tar(long long code) {
    const FormatProps* p = own_props(code);
    return p ? *p : *find_format(H_TAR)->props;
}

// Every code's record, as it is and as a dump archives it.
struct PropsTable {
    Props plain[H_MAX + 1];
    Props dump[H_MAX + 1];
    // Fills each slot from 0 to H_MAX, so a lookup within that range finds a complete record.
    PropsTable() {
        for (int c = 0; c <= H_MAX; c++) {
            plain[c] = make_props(props_or_tar(c), false);
            dump[c] = make_props(props_or_tar(c), true);
        }
    }
};

const PropsTable& table() {
    static const PropsTable t;
    return t;
}

// The initializer calls props_for, so the default follows the dump mode in force when current() is
// first used.
struct Current {
    Props props = props_for(H_XTROV);
    int type = H_XTROV;
};

Current& current() {
    static Current c;
    return c;
}

// Widened before negating, since the smallest int has no positive counterpart in int.
long long absolute(int type) { return type < 0 ? -static_cast<long long>(type) : type; }

// Names for print_props. Bits without an entry, such as 0x8 and 0x800, are left out of its output.
constexpr struct {
    uint32_t bit;
    const char* name;
} diff_names[] = {
    {0x1, "perm"},       {0x2, "type"},      {0x4, "nlink"},    {0x10, "uid"},
    {0x20, "gid"},       {0x40, "uname"},    {0x80, "gname"},   {0x100, "size"},
    {0x200, "data"},     {0x400, "rdev"},    {0x1000, "hardlink"}, {0x2000, "symlink"},
    {0x4000, "sympath"}, {0x8000, "sparse"}, {0x10000, "atime"}, {0x20000, "mtime"},
    {0x40000, "ctime"},  {0x80000, "lmtime"}, {0x100000, "dir"}, {0x200000, "acl"},
    {0x400000, "xattr"}, {0x800000, "fflags"},
};

}  // namespace

// The sign of type makes no difference. The reference leads into the static tables and stays
// valid, but which table it is depends on dump_mode at the time of the call.
const Props& props_for(int type) {
    long long code = absolute(type);
    const Props* records = settings().dumps.dump_mode ? table().dump : table().plain;
    return records[has_entry(code) ? code : static_cast<long long>(H_TAR)];
}

void set_props(int type) {
    long long code = absolute(type);
    if (!has_entry(code)) {
        // A code above H_MAX is described as H_UNDEF, while the message still prints the number
        // itself.
        int shown = code <= H_MAX ? static_cast<int>(code) : static_cast<int>(H_UNDEF);
        warn_code(-1, "setprops: unexpected header type %ld '%s' (%s).\n", static_cast<long>(code),
                  hdrtype_name(shown), hdrtype_desc(shown));
        warn_code(-1, "setprops: defaulting to '%s' (%s).\n", hdrtype_name(H_TAR), hdrtype_desc(H_TAR));
    }
    Current& c = current();
    // This is a copy, so a later change of dump_mode takes effect only with the next set_props.
    // The type is stored as given, sign included, even when tar's properties were substituted.
    c.props = props_for(type);
    c.type = type;
    if (settings().diagnostics.debug) print_props();
}

// The reference stays valid, but the next set_props changes what it shows.
const Props& props() { return current().props; }

int props_type() { return current().type; }

void print_props() {
    const Props& p = props();
    long long code = absolute(props_type());
    print_message("hdrtype:          %s (%ld)\n", header_type_name(props_type()), static_cast<long>(code));
    if (p.pr_maxsize == 0)
        print_message("pr_maxsize:       unlimited\n");
    else
        print_message("pr_maxsize:       %llu\n", static_cast<unsigned long long>(p.pr_maxsize));
    print_message("pr_flags:         0x%X\n", p.pr_flags);
    print_message("pr_xhdflags:      0x%X\n", p.pr_xhdflags);
    print_message("pr_xhmask:        0x%X\n", p.pr_xhmask);
    print_message("pr_fillc:         '%c'\n", p.pr_fillc);
    std::string names;
    for (const auto& d : diff_names) {
        // A mask of 0x30 prints as "uid,gid", in table order.
        if (!(p.pr_diffmask & d.bit)) continue;
        if (!names.empty()) names += ',';
        names += d.name;
    }
    print_message("pr_diffmask:      %s\n", names.c_str());
    print_message("pr_nflags:        0x%X\n", p.pr_nflags);
    print_message("pr_maxnamelen:    %d\n", p.pr_maxnamelen);
    print_message("pr_maxlnamelen:   %d\n", p.pr_maxlnamelen);
    print_message("pr_maxsname:      %d\n", p.pr_maxsname);
    print_message("pr_maxslname:     %d\n", p.pr_maxslname);
    print_message("pr_maxprefix:     %d\n", p.pr_maxprefix);
    print_message("pr_sparse_in_hdr: %d\n", p.pr_sparse_in_hdr);
}

}  // namespace trov
