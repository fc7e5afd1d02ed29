// The archive buffer as the codecs' context, and writing a header into it.
#include <algorithm>
#include <cstring>
#include <span>

#include "base/messages.h"
#include "base/settings.h"
#include "formats/cpio/cpio_codec.h"
#include "formats/props.h"
#include "formats/registry.h"
#include "formats/checksum.h"
#include "formats/filetypes.h"
#include "formats/tar/info_to_tcb.h"
#include "io/buffer.h"
#include "stream/data_loop.h"
#include "stream/header_stream.h"
#include "stream/meta_data.h"

namespace trov {
namespace {

int64_t position(void*) { return block_number(); }
int next_header(void*, TCB& tcb) { return get_announced_tcb(tcb); }
// The buffer's meta-data routines end the run when the archive ends first.
bool read_data(void*, char* target, int64_t size) {
    read_meta_data(target, size);
    return true;
}
bool skip_data(void*, int64_t size) {
    skip_meta_data(size);
    return true;
}
// The result can be dropped, since void_file ends the run itself when the archive stops inside the
// data.
void skip_member(void*, FileInfo& info) { void_file(info); }
void put_block(void*, const char* block) { write_block(block); }
void put_data(void*, const char* data, int64_t size) { write_meta_data(data, size); }
// A header that is no block ends the run when the archive ends inside it.
[[noreturn]] void ended_inside_header() {
    warn_code(-1, "Unexpected EOF on input.\n");
    fatal_cannot_recover(EXIT_USAGE);
}
// Unlike read_data, this takes exactly size bytes and passes no padding to a 512-byte boundary.
bool take_bytes(void*, char* target, int64_t size) {
    if (size > 0 && read_bytes(target, size) != size) ended_inside_header();
    return true;
}
bool pass_bytes(void*, int64_t size) {
    while (size > 0) {
        std::span<char> avail = get_block_for_reading(1);
        if (avail.empty()) ended_inside_header();
        int64_t n = std::min<int64_t>(size, static_cast<int64_t>(avail.size()));
        advance_reading(n);
        size -= n;
    }
    return true;
}
void put_bytes(void*, const char* data, int64_t size) { write_bytes(data, size); }

// The entries are positional, so their order must follow the members of CodecContext. The
// callbacks ignore their void* argument because they all work on the one archive buffer.
const CodecContext g_buffer_context = {nullptr,   position, next_header, read_data,  skip_data, skip_member,
                                       put_block, put_data, take_bytes,  pass_bytes, put_bytes};

// Formats whose headers are no tar blocks.
const FormatRow* member_codec() {
    // A null result sends write_tcb down the tar block path and makes write_trailer_member return
    // false.
    if (!(props().pr_flags & PR_CPIO)) return nullptr;
    const FormatRow* row = find_format(props_type());
    return row && row->write_member ? row : nullptr;
}

int64_t data_blocks(const FileInfo& info) {
    // An XT_LINK entry counts no data blocks, whatever f_rsize says.
    if (info.f_xftype == XT_LINK) return 0;
    return (info.f_rsize + 511) / 512;
}

// Without -multivol a volume holds whole members.
bool fits_on_volume(const FileInfo& info, bool extras) {
    const Settings& s = settings();
    if (s.archive.volume_size == 0 || s.archive.multivol) return true;
    // Counted in blocks: with volume_size 100 at block 90, 10 are left. A 3000-byte member needs 6
    // + 3 = 9 and fits; with extras only 4 are left and it does not.
    int64_t left = static_cast<int64_t>(s.archive.volume_size) - block_number() - (extras ? 6 : 0);
    return left >= data_blocks(info) + 3;
}

// A header inside the buffer is copied out before anything else is written.
void move_out_of_buffer(TCB*& tcb, TCB& local, FileInfo& info) {
    // Clearing F_TCB_BUF makes write_tcb finish with write_block instead of advance_writing, and
    // turns a second call into a no-op.
    if (!(info.f_flags & F_TCB_BUF)) return;
    std::memcpy(local.t_block, tcb->t_block, TCB_SIZE);
    tcb = &local;
    info.f_flags &= ~F_TCB_BUF;
}

}  // namespace

const CodecContext& buffer_context() { return g_buffer_context; }

bool write_trailer_member() {
    const FormatRow* row = member_codec();
    if (!row) return false;
    // With nullout nothing is written, yet the result stays true because it tells about the
    // format.
    if (!settings().archive.nullout) write_cpio_trailer(g_buffer_context);
    return true;
}

void write_tcb(TCB& header, FileInfo& info) {
    if (const FormatRow* row = member_codec()) {
        if (!settings().archive.nullout) row->write_member(header, info, g_buffer_context);
        return;
    }
    TCB local;
    TCB* tcb = &header;
    // Settled first, because the room needed on the volume depends on it.
    bool extras = header_needs_extras(*tcb, info);
    if (!fits_on_volume(info, extras)) {
        move_out_of_buffer(tcb, local, info);
        next_output_volume();
    }
    if (extras) {
        move_out_of_buffer(tcb, local, info);
        write_header_extras(info, g_buffer_context);
    }
    // Must come after the moves: tcb may point to the local copy by now, and that is the block to
    // be written.
    if (!settings().archive.nullout) write_checksum(tcb->t_block);
    // The flag is still set only if nothing was written ahead of the header, which then already
    // lies in place.
    if (info.f_flags & F_TCB_BUF) advance_writing(TCB_SIZE);
    else write_block(tcb->t_block);
}

}  // namespace trov
