// What a volume carries about itself when written: the global header
// records, the label member, and the header of a file continued from the
// volume before.
#include <unistd.h>

#include <climits>
#include <cstring>

#include "base/messages.h"
#include "formats/filetypes.h"
#include "formats/header_types.h"
#include "formats/pax/xheader.h"
#include "formats/pax/xheader_buffer.h"
#include "formats/pax/xheader_records.h"
#include "formats/props.h"
#include "formats/volume/volhdr.h"

namespace trov {
namespace {

// Records go out only for a format with vendor extended headers whose pr_xc is 'x'. The type may
// be negative, so its sign is dropped before the compare and H_XUSTAR is excluded in either sign.
bool writes_records() {
    const Props& p = props();
    int type = props_type() < 0 ? -props_type() : props_type();
    return (p.pr_flags & PR_VENDOR_XHDR) && p.pr_xc == 'x' && type != H_XUSTAR;
}

// A failed lookup leaves the host name in v as it was. POSIX does not promise a terminator when
// the name is cut to fit, hence the byte held back and set by hand.
void set_host_name(VolumeHeader& v) {
    char host[1025] = "";
    if (gethostname(host, sizeof host - 1) != 0) return;
    host[sizeof host - 1] = '\0';
    volhdr_set_string(v, VS_HOSTNAME, host, std::strlen(host));
}

// The flag bit decides, not the text: a string whose bit is clear in v.flags adds no record.
void add_string(const VolumeHeader& v, VolhdrString which, uint32_t bit, const char* keyword) {
    if (v.flags & bit) xhdr_add_string(keyword, volhdr_string(v, which), -1, 0);
}

void add_volhdr_records(const VolumeHeader& v) {
    add_string(v, VS_LABEL, VH_LABEL, "VELKOR.volhdr.label");
    add_string(v, VS_HOSTNAME, VH_HOSTNAME, "VELKOR.volhdr.hostname");
    add_string(v, VS_FILESYS, VH_FILESYS, "VELKOR.volhdr.filesys");
    add_string(v, VS_CWD, VH_CWD, "VELKOR.volhdr.cwd");
    add_string(v, VS_DEVICE, VH_DEVICE, "VELKOR.volhdr.device");
    if (v.dumptype > 0) xhdr_add_string("VELKOR.volhdr.dumptype", dumptype_name(v.dumptype), -1, 0);
    // Level 0 is a real value and is recorded; a negative level means none was set. The same holds
    // for reflevel.
    if (v.dumplevel >= 0) xhdr_add_unsigned("VELKOR.volhdr.dumplevel", static_cast<uint64_t>(v.dumplevel));
    if (v.reflevel >= 0) xhdr_add_unsigned("VELKOR.volhdr.reflevel", static_cast<uint64_t>(v.reflevel));
    // The dump date is added unconditionally, unlike the reference date below. Microseconds become
    // nanoseconds: 250000 turns into 250000000.
    xhdr_add_time("VELKOR.volhdr.dumpdate", v.dumpdate.sec, v.dumpdate.usec * 1000L, "volume header");
    if (v.refdate.sec != 0 || v.refdate.usec != 0)
        xhdr_add_time("VELKOR.volhdr.refdate", v.refdate.sec, v.refdate.usec * 1000L, "volume header");
    if (v.volno > 0) xhdr_add_unsigned("VELKOR.volhdr.volno", static_cast<uint64_t>(v.volno));
    if (v.blockoff != 0) xhdr_add_unsigned("VELKOR.volhdr.blockoff", v.blockoff);
    if (v.blocksize > 0) xhdr_add_unsigned("VELKOR.volhdr.blocksize", static_cast<uint64_t>(v.blocksize));
    if (v.tapesize != 0) xhdr_add_unsigned("VELKOR.volhdr.tapesize", v.tapesize);
}

}  // namespace

void volhdr_records(const char* label) {
    if (!writes_records()) return;
    VolumeHeader& v = volhdr_outgoing();
    volhdr_set_string(v, VS_LABEL, label, label ? std::strlen(label) : 0);
    // The host name is filled in only for a dump, that is with a level of 0 or more, and before
    // add_volhdr_records reads the flags and strings.
    if (v.dumplevel >= 0) set_host_name(v);
    // The buffer may already hold other records, so the size check below counts just what is added
    // from here on.
    std::size_t before = xhdr_used();
    xhdr_add_string("VELKOR.release", volhdr_string(v, VS_RELEASE), -1, XS_UTF8);
    xhdr_add_string("VELKOR.archtype", header_type_name(props_type()), -1, 0);
    add_volhdr_records(v);
    // The block size counts units of 512 bytes, and 1024 bytes must stay free beside the records.
    // With a block size of 20 that is 10240 bytes, so the records may take up to 9216.
    if (static_cast<std::size_t>(v.blocksize) * 512 < xhdr_used() - before + 1024) {
        warn_code(-1, "Panic: Tape record size too small.\n");
        fatal_code(-1, "Panic: Shorten label or increase tape block size.\n");
    }
    xhdr_mark_global_pending();
}

bool volhdr_member(FileInfo& info, const char* label) {
    if (!(props().pr_flags & PR_VOLHDR) || !label) return false;
    const VolumeHeader& v = volhdr_outgoing();
    // The label is not copied: it must outlive each use of info.
    info.f_name = const_cast<char*>(label);
    info.f_namelen = static_cast<uint32_t>(std::strlen(label));
    info.f_lname = const_cast<char*>("");
    info.f_xftype = info.f_rxftype = XT_VOLHDR;
    info.f_filetype = F_SPECIAL;
    info.f_mtime = FileTime{v.dumpdate.sec, v.dumpdate.usec * 1000};
    // The access time field carries the volume number here, not a time.
    info.f_atime = FileTime{v.volno, 0};
    info.f_ctime = info.f_mtime;
    info.f_xflags = XF_NOTIME;
    return true;
}

void contheader_member(FileInfo& info, int64_t real_size, int64_t offset) {
    // Static because f_name keeps pointing at it after the return.
    static char name[] = "././@MultHeader";
    info.f_name = name;
    info.f_namelen = sizeof name - 1;
    info.f_lname = const_cast<char*>("");
    info.f_mode = 0600;
    info.f_xftype = info.f_rxftype = XT_MULTIVOL;
    info.f_filetype = F_FILE;
    info.f_size = real_size;
    info.f_contoffset = offset;
    // What is still to come on this volume: a file of 1000 bytes continued at offset 400 leaves
    // 600.
    info.f_rsize = real_size - offset;
    const DumpDate& d = volhdr_outgoing().dumpdate;
    info.f_mtime = info.f_atime = info.f_ctime = FileTime{d.sec, d.usec * 1000};
    // Extended headers carry both sizes exactly; without them the header's
    // own fields must hold the offset.
    info.f_xflags = XF_NOTIME | ((props().pr_flags & PR_XHDR) ? XF_REALSIZE | XF_OFFSET : 0);
}

}  // namespace trov
