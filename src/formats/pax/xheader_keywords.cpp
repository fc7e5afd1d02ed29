// The keyword table of extended header records and what each record does to
// the file information record when it is read.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <sys/sysmacros.h>

#include "base/messages.h"
#include "formats/fflags_text.h"
#include "formats/filetypes.h"
#include "formats/header_types.h"
#include "formats/names.h"
#include "formats/pax/xattr_list.h"
#include "formats/pax/xheader_internal.h"
#include "formats/pax/xheader_values.h"

namespace trov {
namespace {

// Upper limit for sizes and offsets, so that their casts to int64_t cannot come out negative.
constexpr uint64_t MAX_OFF = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
constexpr char VELKOR_XATTR[] = "VELKOR.xattr.";
constexpr char SCHILY_XATTR[] = "SCHILY.xattr.";
constexpr char LIBARCHIVE_XATTR[] = "LIBARCHIVE.xattr.";

XhdrParse& cx() { return xhdr_parse_state(); }

// ------------------------------------------------------------ times, ids

void set_time(FileInfo& f, const char* kw, const char* v, std::size_t n, FileTime& field, uint32_t bit) {
    // An empty value withdraws what an earlier record said: the validity bit goes, while the old
    // time stays in the field and no longer counts.
    if (n == 0) {
        f.f_xflags &= ~bit;
        return;
    }
    // Parsed into a temporary, so a value that xhdr_timespec rejects leaves both the field and its
    // bit as they were.
    FileTime t{};
    if (!xhdr_timespec(kw, v, n, &t)) return;
    field = t;
    f.f_xflags |= bit;
}

void h_atime(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) {
    set_time(f, kw, v, n, f.f_atime, XF_ATIME);
}
void h_ctime(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) {
    set_time(f, kw, v, n, f.f_ctime, XF_CTIME);
}
void h_mtime(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) {
    set_time(f, kw, v, n, f.f_mtime, XF_MTIME);
}

// Sets the user or the group id. A value that is no number changes nothing, but one that does not
// fit is replaced and still marked as present.
void set_id(FileInfo& f, const char* kw, const char* v, std::size_t n, bool user) {
    uint32_t bit = user ? XF_UID : XF_GID;
    if (n == 0) {
        f.f_xflags &= ~bit;
        return;
    }
    int64_t id = 0;
    if (!xhdr_signed(kw, v, n, &id)) return;
    uint32_t& field = user ? f.f_uid : f.f_gid;
    // The field has 32 bits, and a plain cast would turn 4294967296 into 0, which is root. Such a
    // value gets the id of nobody and a bad-id flag instead.
    if (id < 0 || id > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
        xhdr_range_warning(kw, v, n);
        f.f_flags |= user ? F_BAD_UID : F_BAD_GID;
        field = user ? nobody_uid() : nobody_gid();
    } else {
        field = static_cast<uint32_t>(id);
    }
    f.f_xflags |= bit;
}

void h_uid(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) { set_id(f, kw, v, n, true); }
void h_gid(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) { set_id(f, kw, v, n, false); }

// Converts the name into the buffer of the current XhdrValues and lets the FileInfo point there.
// `values` must therefore be set before owner records are applied.
void set_owner_name(FileInfo& f, const char* kw, const char* v, std::size_t n, bool user) {
    uint32_t bit = user ? XF_UNAME : XF_GNAME;
    if (n == 0) {
        f.f_xflags &= ~bit;
        return;
    }
    // Checked before the conversion because the target holds XHDR_NAME_MAX bytes and one more. A
    // name of 65 bytes is dropped with a warning, and an earlier name stays in force.
    if (n > XHDR_NAME_MAX) {
        xhdr_too_long_warning(kw, v, n);
        return;
    }
    char* buf = user ? cx().values->uname : cx().values->gname;
    std::size_t len = 0;
    // Pointer and length are stored whatever the conversion returns; only the raising of the bit
    // depends on its success.
    bool ok = xhdr_local_text(kw, v, n, cx().binary, buf, &len);
    (user ? f.f_uname : f.f_gname) = buf;
    (user ? f.f_umaxlen : f.f_gmaxlen) = static_cast<uint32_t>(len);
    if (ok) f.f_xflags |= bit;
}

void h_uname(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) {
    set_owner_name(f, kw, v, n, true);
}
void h_gname(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) {
    set_owner_name(f, kw, v, n, false);
}

// ------------------------------------------------------------ names, sizes

void set_path(FileInfo& f, const char* kw, const char* v, std::size_t n, bool link) {
    uint32_t bit = link ? XF_LINKPATH : XF_PATH;
    uint32_t unfit = link ? F_BAD_LINKNAME : F_BAD_NAME;
    // The flag of an earlier record is dropped first, so that a later path which fits, or an empty
    // one, lifts the mark left by one that was too long.
    f.f_flags &= ~unfit;
    if (n == 0) {
        f.f_xflags &= ~bit;
        return;
    }
    // A name over the limit is refused as a whole, not cut, since a shortened path would name
    // another file. The flag lets later code tell this member from one without a path record.
    if (n > MAX_NAME_LEN) {
        xhdr_too_long_warning(kw, v, n);
        f.f_flags |= unfit;
        return;
    }
    char* buf = link ? f.f_lname : f.f_name;
    // Unlike owner names, paths go straight into the buffer the FileInfo brings along. Without one
    // the record has no effect.
    if (!buf) return;
    std::size_t len = 0;
    bool ok = xhdr_local_text(kw, v, n, cx().binary, buf, &len);
    (link ? f.f_lnamelen : f.f_namelen) = static_cast<uint32_t>(len);
    if (ok) f.f_xflags |= bit;
}

void h_path(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) { set_path(f, kw, v, n, false); }
void h_linkpath(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) {
    set_path(f, kw, v, n, true);
}

void h_size(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) {
    if (n == 0) {
        f.f_xflags &= ~XF_SIZE;
        return;
    }
    uint64_t size = 0;
    if (!xhdr_unsigned(kw, v, n, MAX_OFF, &size)) return;
    f.f_rsize = static_cast<int64_t>(size);
    f.f_xflags |= XF_SIZE;
    // f_rsize takes the value of this record, and f_size follows it only while no real size is
    // known. That makes the order of the two records unimportant: realsize 1000 and size 600 give
    // f_size 1000 and f_rsize 600 either way, because h_realsize overwrites f_size without a
    // condition.
    if (!(f.f_xflags & XF_REALSIZE)) {
        f.f_size = f.f_rsize;
        f.f_xflags |= XF_REALSIZE;
    }
}

void h_realsize(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) {
    if (n == 0) {
        f.f_xflags &= ~XF_REALSIZE;
        return;
    }
    uint64_t size = 0;
    if (!xhdr_unsigned(kw, v, n, MAX_OFF, &size)) return;
    f.f_size = static_cast<int64_t>(size);
    f.f_xflags |= XF_REALSIZE;
}

void h_offset(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) {
    if (n == 0) {
        f.f_xflags &= ~XF_OFFSET;
        return;
    }
    uint64_t off = 0;
    if (!xhdr_unsigned(kw, v, n, MAX_OFF, &off)) return;
    f.f_contoffset = static_cast<int64_t>(off);
    f.f_xflags |= XF_OFFSET;
}

// Gives keywords that need no action an entry in the table, which keeps them out of the
// unknown-keyword warning.
void h_ignore(FileInfo&, const char*, std::size_t, const char*, std::size_t) {}

// ------------------------------------------------------------ devices

void set_device(FileInfo& f, const char* kw, const char* v, std::size_t n, bool major_no) {
    uint32_t bit = major_no ? XF_DEVMAJOR : XF_DEVMINOR;
    if (n == 0) {
        f.f_xflags &= ~bit;
        return;
    }
    int64_t value = 0;
    if (!xhdr_signed(kw, v, n, &value)) return;
    // The range is tested before the cast to unsigned, which would turn 4294967296 into a
    // valid-looking 0.
    bool fits = value >= 0 && value <= static_cast<int64_t>(std::numeric_limits<uint32_t>::max());
    if (fits) {
        auto u = static_cast<unsigned>(value);
        // The platform's dev_t may have fewer bits for a major or minor number than the record can
        // express. Packing the number and taking it out again shows whether any were lost.
        dev_t d = major_no ? makedev(u, 0) : makedev(0, u);
        fits = major_no ? major(d) == u : minor(d) == u;
    }
    if (!fits) {
        xhdr_range_warning(kw, v, n);
        // The device field keeps its old value and its bit is not raised; F_BAD_META alone tells
        // that the record could not be used.
        f.f_flags |= F_BAD_META;
        return;
    }
    (major_no ? f.f_rdevmaj : f.f_rdevmin) = static_cast<uint32_t>(value);
    f.f_xflags |= bit;
}

void h_devmajor(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) {
    set_device(f, kw, v, n, true);
}
void h_devminor(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) {
    set_device(f, kw, v, n, false);
}

// ------------------------------------------------------------ ACLs, xattrs, flags

// GNU tar writes one entry a line, with a final newline and perhaps
// "#effective:" comments; everything else here takes the comma form.
void acl_text_to_commas(std::string& text) {
    // Text with neither a newline nor a '#' is taken to be in the comma form and stays as it is,
    // blanks included. Otherwise "user::rw-", newline, "user:bob:rwx #effective:r--", newline
    // becomes "user::rw-,user:bob:rwx".
    if (text.find_first_of("\n#") == std::string::npos) return;
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of(",\n", at);
        if (end == std::string::npos) end = text.size();
        std::string_view entry(text.data() + at, end - at);
        // Without a '#' find returns npos, and substr then keeps the whole entry.
        entry = entry.substr(0, entry.find('#'));
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
        // Entries that are empty after trimming, such as comment lines, are left out, so the
        // result has no doubled or leading comma.
        if (!entry.empty()) {
            if (!out.empty()) out += ',';
            out += entry;
        }
        at = end + 1;
    }
    text = std::move(out);
}

void set_acl(FileInfo& f, const char* kw, const char* v, std::size_t n, bool access) {
    uint32_t bit = access ? XF_ACL_ACCESS : XF_ACL_DEFAULT;
    const char*& field = access ? f.f_acl_access : f.f_acl_default;
    if (n == 0) {
        f.f_xflags &= ~bit;
        field = nullptr;
        return;
    }
    // From a global header only the presence of an ACL is noted. No text is stored and the field
    // is not touched.
    if (cx().global) {
        f.f_xflags |= bit;
        return;
    }
    std::string& text = access ? cx().values->acl_access : cx().values->acl_default;
    // The string is given its full length first because the conversion writes through the raw
    // pointer; the resize below then cuts it to the length reported.
    text.assign(n + 1, '\0');
    std::size_t len = 0;
    bool ok = xhdr_local_text(kw, v, n, cx().binary, text.data(), &len);
    text.resize(len);
    acl_text_to_commas(text);
    // Taken only after the rewrite, since acl_text_to_commas may give the string new storage and
    // leave an older pointer dangling.
    field = text.c_str();
    if (ok) f.f_xflags |= bit;
}

void h_acl_access(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) {
    set_acl(f, kw, v, n, true);
}
void h_acl_default(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) {
    set_acl(f, kw, v, n, false);
}

void h_xattr(FileInfo& f, const char* kw, std::size_t klen, const char* v, std::size_t n) {
    if (cx().global) {
        f.f_xflags |= XF_XATTR;
        return;
    }
    // An empty value is an attribute with an empty value, not a cancel: a
    // per-member header has nothing earlier to cancel.
    std::size_t skip = sizeof VELKOR_XATTR - 1;
    // The prefix counts 13 bytes, so "VELKOR.xattr.user.note" adds the attribute "user.note". klen
    // - skip is at least 1, because the table lookup wants something in place of the '*'.
    xattr_list_add(f, kw + skip, klen - skip, v, n);
    f.f_xflags |= XF_XATTR;
}

// The peers' writers escape '=' and '%' in the name as "%3D" and "%25";
// any other '%' is the name's own.
std::string unescape_xattr_name(const char* name, std::size_t len) {
    std::string out;
    out.reserve(len);
    for (std::size_t i = 0; i < len; i++) {
        // The window is clipped at the end of the name, so a trailing "%2" matches nothing and is
        // copied as it stands.
        std::string_view next(name + i, std::min<std::size_t>(3, len - i));
        if (next == "%3D" || next == "%3d" || next == "%25") {
            // The character after '%' tells the escapes apart: '3' stands for '=', '2' for '%'.
            // Output is not scanned again, so "a%253D" gives "a%3D" and not "a=".
            out += next[1] == '3' ? '=' : '%';
            i += 2;
        } else {
            out += name[i];
        }
    }
    return out;
}

void h_schily_xattr(FileInfo& f, const char* kw, std::size_t klen, const char* v, std::size_t n) {
    if (cx().global) {
        f.f_xflags |= XF_XATTR;
        return;
    }
    std::size_t skip = sizeof SCHILY_XATTR - 1;
    std::string name = unescape_xattr_name(kw + skip, klen - skip);
    // The name goes along in both forms, decoded and as spelled in the keyword.
    xattr_list_add(f, name.data(), name.size(), v, n, std::string_view(kw + skip, klen - skip));
    f.f_xflags |= XF_XATTR;
}

void h_libarchive_xattr(FileInfo& f, const char* kw, std::size_t klen, const char* v, std::size_t n) {
    if (cx().global) {
        f.f_xflags |= XF_XATTR;
        return;
    }
    std::size_t skip = sizeof LIBARCHIVE_XATTR - 1;
    std::string name, value;
    // Here the name is URL-encoded and the value is base64. If either does not decode, or the name
    // comes out empty, this one attribute is dropped with a warning and the records after it are
    // still applied.
    if (!url_decode(kw + skip, klen - skip, &name) || name.empty() || !base64_decode(v, n, &value)) {
        warn_code(-1, "Bad extended attribute '%s' in extended header at %lld.\n", kw,
                  static_cast<long long>(xhdr_parse_state().position));
        return;
    }
    xattr_list_add(f, name.data(), name.size(), value.data(), value.size(), std::string_view(kw + skip, klen - skip),
                   true);
    f.f_xflags |= XF_XATTR;
}

void h_fflags(FileInfo& f, const char*, std::size_t, const char* v, std::size_t n) {
    if (n == 0) {
        f.f_xflags &= ~XF_FFLAGS;
        f.f_fflags = 0;
        return;
    }
    uint32_t flags = 0;
    text_to_fflags(v, n, &flags);
    f.f_fflags = flags;
    f.f_xflags |= XF_FFLAGS;
}

// ------------------------------------------------------------ dump records

void h_dev(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) {
    // The dump fields dev, ino and nlink have no validity bit in these handlers; an empty value
    // resets them to 0 instead.
    if (n == 0) {
        f.f_dev = 0;
        return;
    }
    int64_t dev = 0;
    if (!xhdr_signed(kw, v, n, &dev)) return;
    if (dev < 0 || dev > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
        xhdr_range_warning(kw, v, n);
        dev = 0;
    }
    f.f_dev = static_cast<uint32_t>(dev);
}

void h_ino(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) {
    uint64_t ino = 0;
    // An empty value skips the parser and stores the initial 0, while a rejected number leaves the
    // field alone.
    if (n == 0 || xhdr_unsigned(kw, v, n, std::numeric_limits<uint64_t>::max(), &ino)) f.f_ino = ino;
}

void h_nlink(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) {
    uint64_t nlink = 0;
    // The limit is what the 16-bit field can hold, so the cast loses nothing.
    if (n == 0 || xhdr_unsigned(kw, v, n, 65535, &nlink)) f.f_nlink = static_cast<uint16_t>(nlink);
}

// A type name of codes 0 to 30; XT_BAD when there is none.
uint32_t type_by_name(const char* v) {
    // The comparison needs a NUL after the value, which parse_xhdr puts there for the time of the
    // handler call.
    for (uint32_t code = 0; code < XT_BAD; code++)
        if (std::strcmp(xftype_name(code), v) == 0) return code;
    return XT_BAD;
}

void h_filetype(FileInfo& f, const char*, std::size_t, const char* v, std::size_t n) {
    if (n == 0) {
        f.f_rxftype = XT_BAD;
        return;
    }
    uint32_t code = type_by_name(v);
    if (code == XT_BAD) return;
    // One name sets three fields that must agree with each other. h_tarfiletype differs in that it
    // changes f_xftype only.
    f.f_rxftype = code;
    f.f_filetype = xftype_to_filetype(code);
    f.f_type = xftype_to_modetype(code);
}

void h_tarfiletype(FileInfo& f, const char*, std::size_t, const char* v, std::size_t n) {
    if (n == 0) {
        f.f_xftype = XT_BAD;
        return;
    }
    uint32_t code = type_by_name(v);
    if (code != XT_BAD) f.f_xftype = code;
}

void h_dir(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) {
    if (n == 0) {
        f.f_dir = nullptr;
        f.f_dirlen = 0;
        return;
    }
    std::string& dir = cx().values->dir;
    // Two zero bytes more than the value, which leaves room for the NUL that closes the list.
    dir.assign(n + 2, '\0');
    std::size_t len = 0;
    xhdr_local_text(kw, v, n, cx().binary, dir.data(), &len);
    // The list ends with an empty entry: one NUL after the last name's NUL.
    if (len < 2 || dir[len - 1] != '\0' || dir[len - 2] != '\0') len++;
    // For "a", NUL, "b", NUL the length 4 has become 5, and the fifth byte is a zero from the
    // assign above. A list that already ends in two NULs keeps its length.
    dir.resize(len);
    f.f_dir = dir.data();
    f.f_dirlen = static_cast<int>(len);
}

void h_dino(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) {
    std::vector<uint64_t>& list = cx().values->dino;
    // The old list is forgotten before parsing, so an empty or malformed value leaves the FileInfo
    // with no inode numbers and not with stale or partial ones.
    list.clear();
    f.f_dirinos = nullptr;
    f.f_dirents = 0;
    std::size_t i = 0;
    while (i < n) {
        // Takes a single blank before a number. "12 34" gives two numbers, but a second blank in a
        // row or one at the end finds no digit after it and spoils the whole list.
        if (v[i] == ' ') i++;
        uint64_t num = 0;
        bool digits = false, overflow = false;
        for (; i < n && v[i] >= '0' && v[i] <= '9'; i++) {
            unsigned d = static_cast<unsigned>(v[i] - '0');
            // Tests num * 10 + d against the maximum without computing it, as the product itself
            // could wrap. After an overflow the loop still runs over the remaining digits, but the
            // number is never used.
            if (num > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
            num = num * 10 + d;
            digits = true;
        }
        if (overflow) {
            warn_code(-1, "Number overflow with '%s' for '%s' in extended header at %lld.\n", v, kw,
                      static_cast<long long>(xhdr_parse_state().position));
            list.clear();
            return;
        }
        if (!digits || (i < n && v[i] != ' ')) {
            warn_code(-1, "Bad number '%s' for '%s' in extended header al %lld.\n", v, kw,
                      static_cast<long long>(xhdr_parse_state().position));
            list.clear();
            return;
        }
        list.push_back(num);
    }
    if (list.empty()) return;
    // Set only when the list is complete, because push_back may move the elements.
    f.f_dirinos = list.data();
    f.f_dirents = static_cast<int>(list.size());
}

// ------------------------------------------------------------ volume headers, OS/2

void h_volhdr(FileInfo&, const char* kw, std::size_t klen, const char* v, std::size_t n) {
    // The archive type is kept in the parse state as well, where xhdr_archtype finds it: 0 for an
    // empty value, the type's positive code for a known name, -1 for any other.
    if (klen == 15 && std::memcmp(kw, "VELKOR.archtype", 15) == 0) {
        int type = hdrtype_by_name(v);
        cx().archtype = n == 0 ? 0 : type > 0 ? type : -1;
    }
    // The hook sees the archive type record too. Its false return means that it does not know the
    // keyword; with no hook installed, volume records pass without a message.
    if (xhdr_hooks().volhdr_record && !xhdr_hooks().volhdr_record(kw, klen, v, n)) xhdr_report_unknown(kw);
}

void h_os2attr(FileInfo& f, const char* kw, std::size_t, const char* v, std::size_t n) {
    uint64_t attr = 0;
    // Only the low 32 bits are kept: 4294967297 is stored as 1.
    if (n == 0 || xhdr_unsigned(kw, v, n, MAX_OFF, &attr)) f.f_os2attr = static_cast<int>(attr & 0xFFFFFFFF);
}

void h_os2ead(FileInfo& f, const char*, std::size_t, const char* v, std::size_t n) {
    f.f_os2ea = nullptr;
    if (n == 0) return;
    XhdrValues& vals = *cx().values;
    // The value is copied with its length, as it may contain NULs. The FileInfo points to `ea` and
    // that points into the copy, so both live in the XhdrValues and not in the header buffer.
    vals.os2ea.assign(v, n);
    vals.ea = OpaqueEa{vals.os2ea.data(), vals.os2ea.size()};
    f.f_os2ea = &vals.ea;
}

// Searched from the top, the first match wins. Several spellings share a handler, such as the SUN
// and SCHILY device numbers. The three xattr handlers cut off the length of their own prefix
// without looking at it, so each may only stand beside the keyword it was written for.
constexpr XhdrKeyword keywords[] = {
    {"atime", h_atime},
    {"ctime", h_ctime},
    {"mtime", h_mtime},
    {"uid", h_uid},
    {"uname", h_uname},
    {"gid", h_gid},
    {"gname", h_gname},
    {"path", h_path},
    {"linkpath", h_linkpath},
    {"size", h_size},
    {"charset", h_ignore},
    {"comment", h_ignore},
    {"hdrcharset", h_ignore},  // taken before the records are applied
    {"VELKOR.devmajor", h_devmajor},
    {"VELKOR.devminor", h_devminor},
    {"VELKOR.acl.access", h_acl_access},
    {"VELKOR.acl.default", h_acl_default},
    {"VELKOR.xattr.*", h_xattr},
    {"VELKOR.fflags", h_fflags},
    {"VELKOR.dev", h_dev},
    {"VELKOR.ino", h_ino},
    {"VELKOR.nlink", h_nlink},
    {"VELKOR.filetype", h_filetype},
    {"VELKOR.tarfiletype", h_tarfiletype},
    {"VELKOR.realsize", h_realsize},
    {"VELKOR.offset", h_offset},
    {"VELKOR.dir", h_dir},
    {"VELKOR.ddev", h_ignore},
    {"VELKOR.dino", h_dino},
    {"VELKOR.release", h_volhdr},
    {"VELKOR.archtype", h_volhdr},
    {"VELKOR.volhdr.*", h_volhdr},
    {"SUN.devmajor", h_devmajor},
    {"SUN.devminor", h_devminor},
    {"VELKOR.os2.attr", h_os2attr},
    {"VELKOR.os2.ead", h_os2ead},
    {"LIBARCHIVE.xattr.*", h_libarchive_xattr},
    {"SCHILY.devmajor", h_devmajor},
    {"SCHILY.devminor", h_devminor},
    {"SCHILY.acl.access", h_acl_access},
    {"SCHILY.acl.default", h_acl_default},
    {"SCHILY.xattr.*", h_schily_xattr},
    {"SCHILY.fflags", h_fflags},
    {"GNU.sparse.*", h_gnu_sparse},
};

}  // namespace

const XhdrKeyword* xhdr_find_keyword(const char* keyword, std::size_t klen) {
    // Measured once, at the first call, since the lookup runs for every record of every header.
    static const auto lengths = [] {
        std::array<std::size_t, std::size(keywords)> n{};
        for (std::size_t i = 0; i < n.size(); i++) n[i] = std::strlen(keywords[i].name);
        return n;
    }();
    for (std::size_t i = 0; i < lengths.size(); i++) {
        const XhdrKeyword& k = keywords[i];
        std::size_t n = lengths[i];
        if (k.name[n - 1] == '*') {
            // At least one character must take the place of the '*': "VELKOR.xattr.a" matches,
            // while "VELKOR.xattr." alone does not and is treated as unknown.
            if (klen > n - 1 && std::memcmp(keyword, k.name, n - 1) == 0) return &k;
        } else if (n == klen && std::memcmp(keyword, k.name, n) == 0) {
            return &k;
        }
    }
    return nullptr;
}

}  // namespace trov
