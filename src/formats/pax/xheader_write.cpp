// The records of a member's extended header.
#include <cstring>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "formats/charset.h"
#include "formats/fflags_text.h"
#include "formats/filetypes.h"
#include "formats/header_types.h"
#include "formats/names.h"
#include "formats/pax/xattr_list.h"
#include "formats/pax/xheader.h"
#include "formats/pax/xheader_internal.h"
#include "formats/pax/xheader_records.h"
#include "formats/props.h"

namespace trov {
namespace {

constexpr uint32_t TIMES = XF_ATIME | XF_CTIME | XF_MTIME;

bool is_text(const char* s, std::size_t n) { return valid_utf8(s, n); }

// Under UTF-8 a value that is no valid UTF-8 is written as it is, and the
// header says so.
bool needs_binary(const FileInfo& f, uint32_t fields, const char* uname, const char* gname) {
    if (local_charset() != Charset::utf8) return false;
    if ((fields & XF_PATH) && f.f_name && !is_text(f.f_name, std::strlen(f.f_name))) return true;
    if ((fields & XF_LINKPATH) && f.f_lnamelen && !is_text(f.f_lname, f.f_lnamelen)) return true;
    if ((fields & XF_UNAME) && !is_text(uname, std::strlen(uname))) return true;
    if ((fields & XF_GNAME) && !is_text(gname, std::strlen(gname))) return true;
    return false;
}

// A name with '=' cannot stand in a keyword as it is (the first '=' ends
// the keyword): it goes URL-encoded with a base64 value, as bsdtar writes.
// So does a name holding "%25" or "%3D": GNU tar reads those as escapes in
// SCHILY.xattr names and bsdtar does not, so that keyword cannot carry it
// for both.
void add_encoded_xattr(const Xattr& x) {
    std::string keyword = "LIBARCHIVE.xattr.";
    static const char hex[] = "0123456789ABCDEF";
    for (const char* p = x.name; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '=' || c == '%' || c < 0x20 || c >= 0x7F) {
            keyword += '%';
            keyword += hex[c >> 4];
            keyword += hex[c & 15];
        } else {
            keyword += static_cast<char>(c);
        }
    }
    std::string value = base64_encode(x.value, x.value_len);
    xhdr_add_string(keyword.c_str(), value.data(), static_cast<long>(value.size()), 0);
}

bool needs_encoding(std::string_view name) {
    if (name.find('=') != std::string_view::npos) return true;
    for (std::size_t at = name.find('%'); at != std::string_view::npos; at = name.find('%', at + 1)) {
        std::string_view next = name.substr(at, 3);
        if (next == "%25" || next == "%3D" || next == "%3d") return true;
    }
    return false;
}

void add_xattrs(const Xattr* list) {
    for (; list && list->name; list++) {
        if (needs_encoding(list->name)) {
            add_encoded_xattr(*list);
            continue;
        }
        std::string keyword = "SCHILY.xattr.";
        keyword += list->name;
        if (keyword.size() >= 1024) continue;
        xhdr_add_string(keyword.c_str(), list->value, static_cast<long>(list->value_len), 0);
    }
}

void add_dump_records(const FileInfo& f) {
    xhdr_add_signed("VELKOR.dev", f.f_dev);
    xhdr_add_unsigned("VELKOR.ino", f.f_ino);
    xhdr_add_unsigned("VELKOR.nlink", f.f_nlink);
    xhdr_add_string("VELKOR.filetype", xftype_name(f.f_rxftype), -1, 0);
    if (f.f_filetype != F_DIR) return;
    if (f.f_dir) xhdr_add_string("VELKOR.dir", f.f_dir, f.f_dirlen, XS_UTF8);
    if (f.f_dirinos) xhdr_add_inodes("VELKOR.dino", f.f_dirinos, f.f_dirents);
}

}  // namespace

bool xhdr_member_records(const FileInfo& f) {
    const Props& p = props();
    uint32_t fields = f.f_xflags & (p.pr_xhmask | XF_NOTIME);
    if (!(fields & (TIMES | XF_NOTIME))) fields |= TIMES;
    if (fields == XF_NOTIME) return false;

    char uname[XHDR_NAME_MAX + 1] = "";
    char gname[XHDR_NAME_MAX + 1] = "";
    if (fields & XF_UNAME) uid_to_name(uname, sizeof uname, f.f_uid);
    if (fields & XF_GNAME) gid_to_name(gname, sizeof gname, f.f_gid);
    if (needs_binary(f, fields, uname, gname)) xhdr_add_string("hdrcharset", "BINARY", 6, 0);

    if (fields & XF_ATIME) xhdr_add_time("atime", f.f_atime.sec, f.f_atime.nsec, f.f_name);
    if (fields & XF_CTIME) xhdr_add_time("ctime", f.f_ctime.sec, f.f_ctime.nsec, f.f_name);
    if (fields & XF_MTIME) xhdr_add_time("mtime", f.f_mtime.sec, f.f_mtime.nsec, f.f_name);
    if (fields & XF_UID) xhdr_add_unsigned("uid", f.f_uid);
    if (fields & XF_GID) xhdr_add_unsigned("gid", f.f_gid);
    if ((fields & XF_UNAME) && uname[0]) xhdr_add_string("uname", uname, -1, XS_UTF8);
    if ((fields & XF_GNAME) && gname[0]) xhdr_add_string("gname", gname, -1, XS_UTF8);
    if ((fields & XF_PATH) && f.f_name)
        xhdr_add_string("path", f.f_name, -1, XS_UTF8 | ((f.f_flags & F_ADDSLASH) ? XS_SLASH : 0));
    if ((fields & XF_LINKPATH) && f.f_lnamelen)
        xhdr_add_string("linkpath", f.f_lname, f.f_lnamelen, XS_UTF8);
    if (fields & XF_SIZE) xhdr_add_unsigned("size", static_cast<uint64_t>(f.f_rsize));
    if (fields & XF_REALSIZE) xhdr_add_unsigned("VELKOR.realsize", static_cast<uint64_t>(f.f_size));
    if (fields & XF_OFFSET) xhdr_add_unsigned("VELKOR.offset", static_cast<uint64_t>(f.f_contoffset));
    bool sun = props_type() == H_SUNTAR || props_type() == -H_SUNTAR;
    if (fields & XF_DEVMAJOR) xhdr_add_unsigned(sun ? "SUN.devmajor" : "VELKOR.devmajor", f.f_rdevmaj);
    if (fields & XF_DEVMINOR) xhdr_add_unsigned(sun ? "SUN.devminor" : "VELKOR.devminor", f.f_rdevmin);
    if ((fields & XF_ACL_ACCESS) && f.f_acl_access)
        xhdr_add_string("SCHILY.acl.access", f.f_acl_access, -1, XS_UTF8);
    if ((fields & XF_ACL_DEFAULT) && f.f_acl_default)
        xhdr_add_string("SCHILY.acl.default", f.f_acl_default, -1, XS_UTF8);
    if (fields & XF_XATTR) add_xattrs(f.f_xattr);
    if (fields & XF_FFLAGS) {
        std::string text = fflags_to_text(f.f_fflags);
        xhdr_add_string("SCHILY.fflags", text.data(), static_cast<long>(text.size()), 0);
    }
    // A continuation names its type alone, even in a dump.
    if (f.f_xftype == XT_MULTIVOL) xhdr_add_string("VELKOR.filetype", xftype_name(f.f_rxftype), -1, 0);
    else if (settings().dumps.dump_mode) add_dump_records(f);
    // The OS/2 records are not written: a Linux file has no such attributes,
    // and other readers would warn about them on every member.
    return true;
}

}  // namespace trov
