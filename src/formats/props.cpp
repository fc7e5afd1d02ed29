#include "formats/props.h"

#include <cstring>

#include "base/messages.h"
#include "base/settings.h"
#include "formats/fileinfo.h"
#include "formats/filetypes.h"
#include "formats/header_types.h"

namespace trov {
namespace {

struct Row {
    uint64_t maxsize;
    int hdrsize;
    uint32_t flags, xhdflags, xhmask;
    char fillc, xc, pad;
    uint32_t diffmask, nflags;
    int maxname, maxlname, sname, slname, prefix, sparse_in_hdr;
    const char* valid;  // typeflags; nullptr: none, not even NUL
    const char* meta;
};

constexpr uint64_t OLD_MAX = 0x7FFFFFFE;
constexpr uint64_t USTAR_MAX = 0x1FFFFFFFF;
constexpr uint32_t NO_TIMES = 0x58000;  // sparse, atime, ctime
// Names as long as the file system's paths: the record buffers' capacity.
constexpr int NAME_CAP = static_cast<int>(MAX_NAME_LEN);

constexpr Row OLD_TAR = {OLD_MAX, 512, 0, 0, 0, ' ', 'x', 0, NO_TIMES, 0x10, 99, 99, 99, 99, 0, 0,
                         "01234567", ""};
constexpr Row XTROV = {0, 512, 0x1913, 0, 0, '0', 'x', 0, 0, 7, NAME_CAP, NAME_CAP, 100, 100, 130, 0,
                       "01234567gxIKLMSV", "gxKL"};

Row row_for(int code) {
    Row r = OLD_TAR;
    switch (code) {
    case H_V7TAR: r.valid = "01"; break;
    case H_TROV:
        r = {0, 512, 0x912, 0, 0, ' ', 'x', 0, 0, 7, NAME_CAP, NAME_CAP, 100, 100, 155, 0,
             "01234567gxIKLMSV", "gxKL"};
        break;
    case H_GNUTAR:
        r = {0, 512, 0x934, 0, 0, ' ', 'x', 0, 0, 4, NAME_CAP, NAME_CAP, 99, 99, 0, 4,
             "01234567DKLMNSV", "KL"};
        break;
    case H_USTAR:
        r = {USTAR_MAX, 512, 0x1, 0, 0, '0', 'x', 0, NO_TIMES, 1, 256, 100, 100, 100, 155, 0,
             "01234567gx", "gx"};
        break;
    case H_XTROV: r = XTROV; break;
    case H_XUSTAR: r = XTROV; r.flags = 0x1F13; r.xhmask = 0xFFFFFFFF; break;
    case H_EXUSTAR: r = XTROV; r.flags = 0x1F13; r.xhdflags = 7; r.xhmask = 0xFFFFFFFF; break;
    case H_PAX:
        r = {0, 512, 0x201, 0, 0xFFF, '0', 'x', 0, 0, 5, NAME_CAP, NAME_CAP, 100, 100, 155, 0,
             "01234567gx", "gx"};
        break;
    case H_SUNTAR:
        r = {0, 512, 0x601, 4, 0x37F4, '0', 'X', 0, NO_TIMES, 5, NAME_CAP, NAME_CAP, 100, 100, 155, 0,
             "01234567gxX", "gxX"};
        break;
    case H_BAR:
        r = {OLD_MAX, 512, 0, 0, 0, ' ', 'x', 0, NO_TIMES, 0x10, NAME_CAP, NAME_CAP, 99, 99, 0, 0,
             nullptr, nullptr};
        break;
    case H_BIN:
        r = {OLD_MAX, 26, 0x8, 0, 0, '0', 'x', 1, NO_TIMES, 4, 256, NAME_CAP, 99, 99, 0, 0,
             nullptr, nullptr};
        break;
    case H_CPIO:
    case H_ODC:
        r = {USTAR_MAX, 76, 0x8, 0, 0, '0', 'x', 0, NO_TIMES, 4, NAME_CAP, NAME_CAP, 99, 99, 0, 0,
             nullptr, nullptr};
        if (code == H_ODC) r.maxname = 255;
        break;
    case H_ASC:
    case H_CRC:
        r = {OLD_MAX, 110, 0x2008, 0, 0, '0', 'x', 3, NO_TIMES, 4, NAME_CAP, NAME_CAP, 99, 99, 0, 0,
             nullptr, nullptr};
        break;
    default: break;
    }
    return r;
}

void allow(Props& p, uint32_t from, uint32_t to) {
    for (uint32_t c = from; c <= to; c++) p.pr_xftypetab[c] = 1;
}

// File types each format may archive.
void fill_xftypes(Props& p, int code, bool dump) {
    switch (code) {
    case H_V7TAR: allow(p, XT_FILE, XT_LINK); return;
    case H_TROV: allow(p, XT_FILE, XT_DOOR); break;
    case H_GNUTAR: allow(p, XT_FILE, XT_FIFO); p.pr_xftypetab[XT_SPARSE] = 1; return;
    case H_USTAR: case H_PAX: case H_SUNTAR:
    case H_BAR: case H_BIN: case H_ODC: case H_ASC: case H_CRC:
        allow(p, XT_FILE, XT_FIFO);
        return;
    case H_XTROV: case H_XUSTAR: allow(p, XT_FILE, XT_FIFO); break;
    case H_EXUSTAR:
        allow(p, XT_FILE, dump ? XT_SOCK : XT_FIFO);
        if (dump) p.pr_xftypetab[XT_DOOR] = 1;
        break;
    case H_CPIO: allow(p, XT_FILE, XT_SOCK); return;
    default: allow(p, XT_FILE, XT_DIR); return;
    }
    p.pr_xftypetab[XT_SPARSE] = 1;
    p.pr_xftypetab[XT_META] = 1;
}

Props make_props(int code, bool dump) {
    Row r = row_for(code);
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
    fill_xftypes(p, code, dump);
    if (r.valid) {
        p.pr_typeflagtab[0] = TF_VALID;
        for (const char* c = r.valid; *c; c++) p.pr_typeflagtab[static_cast<unsigned char>(*c)] |= TF_VALID;
        for (const char* c = r.meta; *c; c++) p.pr_typeflagtab[static_cast<unsigned char>(*c)] |= TF_META;
    }
    return p;
}

bool has_entry(long long code) {
    return code >= 0 && code <= H_MAX && !(code >= 12 && code <= 14) && code != H_NBIN &&
           code != H_CRCBIN;
}

struct PropsTable {
    Props by_code[H_MAX + 1];
    Props exustar_dump;
    PropsTable() {
        for (int c = 0; c <= H_MAX; c++) by_code[c] = make_props(has_entry(c) ? c : H_TAR, false);
        exustar_dump = make_props(H_EXUSTAR, true);
    }
};

const PropsTable& table() {
    static const PropsTable t;
    return t;
}

struct Current {
    Props props = props_for(H_XTROV);
    int type = H_XTROV;
};

Current& current() {
    static Current c;
    return c;
}

long long absolute(int type) { return type < 0 ? -static_cast<long long>(type) : type; }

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

const Props& props_for(int type) {
    long long code = absolute(type);
    if (code == H_EXUSTAR && settings().dump) return table().exustar_dump;
    return table().by_code[has_entry(code) ? code : static_cast<long long>(H_TAR)];
}

void set_props(int type) {
    long long code = absolute(type);
    if (!has_entry(code)) {
        int shown = code <= H_MAX ? static_cast<int>(code) : static_cast<int>(H_UNDEF);
        warn_code(-1, "setprops: unexpected header type %ld '%s' (%s).\n", static_cast<long>(code),
                  hdrtype_name(shown), hdrtype_desc(shown));
        warn_code(-1, "setprops: defaulting to '%s' (%s).\n", hdrtype_name(H_TAR), hdrtype_desc(H_TAR));
    }
    Current& c = current();
    c.props = props_for(type);
    c.type = type;
    if (settings().debug) print_props();
}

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
