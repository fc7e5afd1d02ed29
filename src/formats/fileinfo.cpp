/*
 * Prepares the file information record for a new header and prints it for debugging. reset_info()
 * clears only part of the record, so whoever converts a header has to fill in the rest.
 * dump_info() changes nothing and accepts null strings, printing them as empty.
 */
#include "formats/fileinfo.h"

#include <ctime>

#include "base/messages.h"
#include "formats/filetypes.h"

namespace trov {
namespace {

// The precision of 24 drops the newline that ctime_r() puts at the end. Nanoseconds are filled
// with zeros to nine digits, so 5 prints as 0.000000005.
void dump_time(const char* label, const FileTime& t) {
    char text[32] = "";
    time_t sec = static_cast<time_t>(t.sec);
    // ctime_r fails for years it cannot print; show an empty text then.
    if (!ctime_r(&sec, text)) text[0] = '\0';
    print_message("%s%.24s +0.%9.9ld s\n", label, text, static_cast<long>(t.nsec));
}

// Passing a null pointer to a %s conversion is undefined, hence the empty string.
const char* or_empty(const char* s) { return s ? s : ""; }

}  // namespace

// Names, sizes, times, ACLs and extended attributes keep their old values; the cpio reader, for
// one, clears its extras itself in clear_extras().
void reset_info(FileInfo& info) {
    info.f_uname = nullptr;
    info.f_gname = nullptr;
    info.f_umaxlen = 0;
    info.f_gmaxlen = 0;
    info.f_xflags = 0;
    info.f_contoffset = 0;
    info.f_fflags = 0;
    info.f_nlink = 0;
    // The pointers are dropped, not freed, as the memory belongs to whoever filled the record.
    info.f_dir = nullptr;
    info.f_dirinos = nullptr;
    info.f_dirents = 0;
    info.f_xsize = 0;
    info.f_xftype = XT_BAD;
    info.f_rxftype = XT_BAD;
    // A mask, not an assignment: flags of 0x19 become 0x8, so a name already supplied stays marked
    // while marks of the previous member, such as F_BAD_NAME, go.
    info.f_flags &= F_HAS_NAME;
}

void dump_info(const FileInfo& f) {
    print_message("f_name:      '%s'\n", or_empty(f.f_name));
    print_message("f_namelen:   %lu\n", static_cast<unsigned long>(f.f_namelen));
    print_message("f_lname:     '%s'\n", or_empty(f.f_lname));
    print_message("f_lnamelen:  %lu\n", static_cast<unsigned long>(f.f_lnamelen));
    // The name may lack a NUL, so the precision stops printing at f_umaxlen; a null name gets
    // precision 0.
    print_message("f_uname:     '%.*s'\n", static_cast<int>(f.f_uname ? f.f_umaxlen : 0), or_empty(f.f_uname));
    print_message("f_umaxlen:   %lu\n", static_cast<unsigned long>(f.f_umaxlen));
    print_message("f_gname:     '%.*s'\n", static_cast<int>(f.f_gname ? f.f_gmaxlen : 0), or_empty(f.f_gname));
    print_message("f_gmaxlen:   %lu\n", static_cast<unsigned long>(f.f_gmaxlen));
    // Only the address is shown; the directory list itself is not read.
    print_message("f_dir:       %p\n", static_cast<const void*>(f.f_dir));
    print_message("f_dirinos:   %p\n", static_cast<const void*>(f.f_dirinos));
    print_message("f_dirlen:    %d\n", f.f_dirlen);
    print_message("f_dirents:    %d\n", f.f_dirents);
    print_message("f_dev:       0x%llX\n", static_cast<unsigned long long>(f.f_dev));
    print_message("f_ino:       %llu\n", static_cast<unsigned long long>(f.f_ino));
    print_message("f_nlink:     %llu\n", static_cast<unsigned long long>(f.f_nlink));
    print_message("f_mode:      0%llo\n", static_cast<unsigned long long>(f.f_mode));
    print_message("f_uid:       %lld\n", static_cast<long long>(f.f_uid));
    print_message("f_gid:       %lld\n", static_cast<long long>(f.f_gid));
    print_message("f_size:      %lld\n", static_cast<long long>(f.f_size));
    print_message("f_rsize:     %lld\n", static_cast<long long>(f.f_rsize));
    print_message("f_contoffset:%lld\n", static_cast<long long>(f.f_contoffset));
    print_message("f_flags:     0x%lX\n", static_cast<unsigned long>(f.f_flags));
    print_message("f_xflags:    0x%lX\n", static_cast<unsigned long>(f.f_xflags));
    // Codes beyond the type table are fine here, since xftype_name() gives them the name of the
    // bad type.
    print_message("f_xftype:    %lu (%s)\n", static_cast<unsigned long>(f.f_xftype), xftype_name(f.f_xftype));
    print_message("f_rxftype:   %lu (%s)\n", static_cast<unsigned long>(f.f_rxftype), xftype_name(f.f_rxftype));
    print_message("f_filetype:  %lu\n", static_cast<unsigned long>(f.f_filetype));
    print_message("f_typeflag:  '%c'\n", f.f_typeflag);
    print_message("f_type:      0%llo\n", static_cast<unsigned long long>(f.f_type));
    print_message("f_rdev:      %lu\n", static_cast<unsigned long>(f.f_rdev));
    print_message("f_rdevmaj:   %lu\n", static_cast<unsigned long>(f.f_rdevmaj));
    print_message("f_rdevmin:   %lu\n", static_cast<unsigned long>(f.f_rdevmin));
    dump_time("f_atime:     ", f.f_atime);
    dump_time("f_mtime:     ", f.f_mtime);
    dump_time("f_ctime:     ", f.f_ctime);
    print_message("f_fflags:    0x%lX\n", static_cast<unsigned long>(f.f_fflags));
}

}  // namespace trov
