// Writing extended header members and long-name records before a member.
#include <cstring>
#include <string>

#include "base/settings.h"
#include "formats/filetypes.h"
#include "formats/pax/xheader.h"
#include "formats/pax/xheader_buffer.h"
#include "formats/props.h"
#include "formats/tar/info_to_tcb.h"
#include "formats/tar/longnames.h"
#include "formats/tar/meta_member.h"

namespace trov {
namespace {

// Tells that the records now in the shared buffer belong to a global header still to be written.
bool g_global_pending = false;

void write_long_record(const char* label, uint32_t xftype, char typeflag, const char* name, uint32_t len,
                       bool slash, const CodecContext& ctx) {
    // The slash and the final NUL count as data: a name of 100 bytes with a slash makes a record
    // of 102. The header must announce that size, so the data is put together first.
    std::string data(name, len);
    if (slash) data += '/';
    data += '\0';
    write_meta_header(label, xftype, typeflag, static_cast<int64_t>(data.size()), ctx);
    ctx.write_data(ctx.self, data.data(), static_cast<int64_t>(data.size()));
}

// Formats without extended headers still get the member's long names when
// other bits (file flags, attributes) asked for extra records.
}  // namespace

void write_xhdr_or_longnames(FileInfo& info, const CodecContext& ctx) {
    if (props().pr_flags & PR_XHDR) info_to_xhdr(info, ctx);
    else write_longnames(info, ctx);
}
void write_longname_records(FileInfo& info, const CodecContext& ctx) { write_longnames(info, ctx); }

void xhdr_mark_global_pending() { g_global_pending = true; }
bool xhdr_global_pending() { return g_global_pending; }
void xhdr_write_pending_global(const CodecContext& ctx) {
    if (!g_global_pending) return;
    g_global_pending = false;
    // With extended headers turned off the waiting records are thrown away, so they cannot end up
    // in a later header.
    if (settings().archive.no_xheader) xhdr_buffer().used = 0;
    else write_xhdr('g', ctx);
}

void write_xhdr(char typeflag, const CodecContext& ctx) {
    XhdrBuffer& b = xhdr_buffer();
    auto size = static_cast<int64_t>(b.used);
    write_meta_header("././@PaxHeader", XT_FILE, typeflag, size, ctx);
    ctx.write_data(ctx.self, b.data, size);
    // The contents are dropped after the write, but the memory stays for the next header.
    b.used = 0;
}

void info_to_xhdr(const FileInfo& info, const CodecContext& ctx) {
    if (settings().archive.no_xheader) return;
    // Must come before the reset below: the waiting global records lie in the same buffer and
    // would be lost.
    xhdr_write_pending_global(ctx);
    xhdr_buffer().used = 0;
    xhdr_buffer().position = ctx.block();
    // A member whose records come to nothing gets no extended header at all.
    if (xhdr_member_records(info)) write_xhdr(props().pr_xc, ctx);
}

void write_longnames(const FileInfo& info, const CodecContext& ctx) {
    const Props& p = props();
    // A name is also written in full when its length is over the format's limit, even if the flag
    // is not set.
    if ((info.f_flags & F_LONGNAME) || info.f_namelen > static_cast<uint32_t>(p.pr_maxsname))
        write_long_record("././@LongName", XT_LONGNAME, 'L', info.f_name, info.f_namelen,
                          (info.f_flags & F_ADDSLASH) != 0, ctx);
    if ((info.f_flags & F_LONGLINK) || info.f_lnamelen > static_cast<uint32_t>(p.pr_maxslname))
        write_long_record("././@LongLink", XT_LONGLINK, 'K', info.f_lname, info.f_lnamelen, false, ctx);
}

}  // namespace trov
