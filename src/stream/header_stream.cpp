#include "stream/header_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "base/archive_stats.h"
#include "base/errctl.h"
#include "base/messages.h"
#include "base/settings.h"
#include "formats/cpio/cpio_codec.h"
#include "formats/header_state.h"
#include "formats/filetypes.h"
#include "formats/header_types.h"
#include "formats/numbers.h"
#include "formats/pax/xheader.h"
#include "formats/props.h"
#include "formats/tar/header_detect.h"
#include "formats/tar/tcb_to_info.h"
#include "formats/volume/volhdr.h"
#include "io/buffer.h"
#include "io/compression_type.h"
#include "io/fifo/fifo.h"

namespace trov {
namespace {

long long blocks() { return static_cast<long long>(block_number()); }

bool g_ended_early = false;

int hard_eof() {
    g_ended_early = true;
    warn_code(-1, "Hard EOF on input, first EOF block is missing at %lld.\n", blocks());
    return -1;
}

// Nothing at all to read. Every cpio archive has at least its trailer, so
// there the input is no archive and the run has failed; an append starts
// the archive.
int no_archive() {
    hard_eof();
    const Settings& s = settings();
    if (s.command_family == CommandFamily::cpio && s.derived.archive_access != ArchiveAccess::append)
        count_found_problem(ErrorCondition::READ, current_archive_name());
    return -1;
}

// Part of a header and then nothing: the member is lost, as when the
// archive ends inside its data. Before appending, the end is taken as it
// is and the append refuses it with the reason of its own.
int cut_inside_header() {
    if (settings().derived.archive_access == ArchiveAccess::append) return hard_eof();
    warn_code(-1, "Unexpected EOF on input.\n");
    fatal_cannot_recover(EXIT_USAGE);
}

bool is_cpio(int type) { return (type < 0 ? -type : type) > H_BAR; }

[[noreturn]] void print_artype_and_exit(int type) {
    std::printf("%s: ", current_archive_name());
    if (int c = found_compression(); c != C_UNKNOWN) std::printf("%s compressed ", compression_name(c));
    print_hdrtype(stdout, type);
    std::fflush(stdout);
    exit_with(0);
}

// A first block that is no header: named when a compression program made it.
void refuse_compressed(const TCB& b, std::size_t valid) {
    int c = compression_type(b.t_block, valid);
    if (c >= C_PACK && c <= C_PKZIP)
        fatal_code(-1, "Archive is '%s' compressed, try to use the -z option.\n", compression_name(c));
    if (c == C_BZIP2) fatal_code(-1, "Archive is 'bzip2' compressed, try to use the -bz option.\n");
    if (named_by_program(c))
        fatal_code(-1, "Archive is '%s' compressed, try to use the compress-program=%s option.\n",
                   compression_name(c), compression_name(c));
    if (c != C_UNKNOWN) warn_code(-1, "WARNING: Unknown compression type %d.\n", c);
}

void take_type(int type) {
    fix_hdrtype(type);
    // Byte order and type are known: the FIFO's tape side may read on.
    fifo_resume();
}

// A trov archive names its type in its first extended header; the data
// already lies in the buffer after the block.
int archtype_from_first_xhdr(const TCB& b, int type) {
    int abs_type = type < 0 ? -type : type;
    if (abs_type < H_UNKNOWN_TAR || abs_type > H_SUNTAR) return type;
    TCB h = b;
    if (type < 0) swap_block(h.t_block, TCB_SIZE);
    if (h.v7.t_typeflag != 'g' && h.v7.t_typeflag != 'x') return type;
    std::span<char> avail = get_block_for_reading(1);
    if (avail.size() <= TCB_SIZE) return type;
    uint64_t size = field_to_ullong(h.v7.t_size, sizeof h.v7.t_size);
    std::size_t n = std::min<uint64_t>(size, avail.size() - TCB_SIZE) & ~std::size_t{1};
    std::string data(avail.data() + TCB_SIZE, n);
    if (type < 0) swap_block(data.data(), static_cast<int>(n));
    int named = xhdr_find_archtype(data.data(), data.data() + n);
    if (named <= 0) return type;
    return type < 0 ? -named : named;
}

}  // namespace

bool archive_in_blocks() {
    int type = archive_stats().header_type.load();
    return type != 0 && !is_cpio(type);
}

bool ends_cpio_archive(const char* data, int64_t count, bool first) {
    if (count <= 0 || count >= static_cast<int64_t>(TCB_SIZE)) return false;
    TCB b;
    std::memset(b.t_block, 0, TCB_SIZE);
    std::memcpy(b.t_block, data, static_cast<std::size_t>(count));
    // The statistics hold the type in both processes of the FIFO.
    return is_cpio(first ? get_hdrtype(b, false, 0) : archive_stats().header_type.load()) &&
           std::string_view(data, static_cast<std::size_t>(count)).find("TRAILER!!!") != std::string_view::npos;
}

namespace {

// First block of the run: decides the format and the byte order.
int first_header(TCB& b) {
    std::memset(b.t_block, 0, TCB_SIZE);
    int64_t got = peek_block(b.t_block);
    if (got <= 0) return no_archive();
    // A short read has already ended the medium: no header can be there.
    bool short_block = got < static_cast<int64_t>(TCB_SIZE);
    // A whole cpio archive may be smaller than a block; a tar header cannot.
    if (short_block && ends_cpio_archive(b.t_block, got, true)) short_block = false;
    int type = short_block ? H_UNDEF : archtype_from_first_xhdr(b, get_hdrtype(b, false, block_number()));
    if (settings().operation.print_artype) print_artype_and_exit(type);
    if (short_block) {
        refuse_compressed(b, static_cast<std::size_t>(got));
        return hard_eof();
    }

    // Before appending, the archive is read as what it is; H= names the
    // format of the new members only.
    int user = settings().derived.archive_access == ArchiveAccess::append ? 0 : settings().archive.header_type;
    // A binary cpio header tells its byte order itself; names and data
    // are never swapped.
    bool swapped = !is_cpio(user != 0 ? user : type) && (user != 0 ? user < 0 : type < 0);
    if (swapped) {
        swap_block(b.t_block, TCB_SIZE);
        swap_buffered_data();
    }
    archive_stats().swapped = swapped ? 1 : 0;

    int abs_type = type < 0 ? -type : type;
    if (abs_type == H_BAR) fatal_code(-1, "Can't handle bar archives (yet).\n");
    if (abs_type == H_UNDEF) {
        refuse_compressed(b, TCB_SIZE);
        if (!settings().archive.ignore_checksum_errors)
            fatal_code(-1, "Unknown archive type (neither tar, nor bar/cpio).\n");
    }
    if (user != 0 && user != type) {
        warn_code(-1, "Found: ");
        print_hdrtype(stderr, type);
        warn_code(-1, "WARNING: extracting as ");
        print_hdrtype(stderr, user);
        type = user;
    }
    if (abs_type == H_NBIN || abs_type == H_CRCBIN) {
        warn_code(-1, "Unimplemented %ld cpio format.\n", static_cast<long>(abs_type));
        exit_with_report(EXIT_USAGE);
    }
    take_type(type);
    advance_reading(props().pr_hdrsize);
    return 0;
}

}  // namespace

bool eof_block(TCB& b) {
    if (!is_end_block(b)) return false;
    const bool debug = settings().diagnostics.debug;
    if (debug) print_message("First  EOF Block at %lld OK\n", blocks());
    mark_end_for_update();
    if (read_bytes(b.t_block, TCB_SIZE) < 0) {
        warn_code(-1, "Incorrect EOF, second EOF block is missing at %lld.\n", blocks());
        return true;
    }
    if (!is_end_block(b)) {
        // Members follow: the end is further on.
        forget_end_mark();
        if (!settings().diagnostics.nowarn)
            warn_code(-1, "WARNING: Partial (single block) EOF detected at %lld.\n", blocks());
        return false;
    }
    if (debug) print_message("Second EOF Block OK at %lld\n", blocks());
    return true;
}

// Where a cpio header starts is where an append writes if it is the
// trailer; the bytes before it are in the buffer already.
void note_cpio_start(int64_t back) {
    if (settings().derived.archive_access == ArchiveAccess::append && (props().pr_flags & PR_CPIO))
        note_member_start(back);
}

bool archive_ended_early() { return g_ended_early; }

int get_tcb(TCB& b) {
    for (;;) {
        if (!hdrtype_known()) {
            if (first_header(b) < 0) return -1;
            note_cpio_start(props().pr_hdrsize);
        } else {
            // Only the trailer ends a cpio archive.
            if (get_block_for_reading(1).empty()) return (props().pr_flags & PR_CPIO) ? cut_inside_header() : hard_eof();
            note_cpio_start(0);
            if (read_bytes(b.t_block, props().pr_hdrsize) < 0) return cut_inside_header();
        }
        if (props().pr_flags & PR_CPIO) {
            if (cpio_header_ok(b, block_number())) return 0;
            if (settings().archive.ignore_checksum_errors) fatal_code(-1, "Cpio resync not yet implemented.\n");
            exit_with_report(EXIT_USAGE);
        }
        bool end_block = false;
        if (b.t_block[0] == '\0') {
            if (!settings().archive.ignore_checksum_errors) {
                if (eof_block(b)) return -1;
            } else {
                end_block = is_end_block(b);
            }
        }
        if (verify_header(b, end_block, block_number())) return 0;
        if (!settings().archive.ignore_checksum_errors) exit_with_report(EXIT_USAGE);
    }
}

int get_announced_tcb(TCB& b) {
    // A global header is meant for what follows, which may be nothing.
    if (b.v7.t_typeflag != 'g' && get_block_for_reading(1).empty()) return cut_inside_header();
    return get_tcb(b);
}

void archive_type_known(int type) {
    take_type(type);
    archive_stats().swapped = type < 0 ? 1 : 0;
}

int tcb_to_info(TCB& tcb, FileInfo& info) {
    int result = tcb_to_info(tcb, info, buffer_context());
    if (result == 0 && info.f_xftype == XT_VOLHDR) volhdr_label_seen(info);
    return result;
}

FileInfo member_info(MemberBuffers& buffers) {
    FileInfo info{};
    info.f_tcb = &buffers.tcb;
    info.f_name = buffers.name;
    info.f_lname = buffers.lname;
    return info;
}

bool unusable_name(const FileInfo& info) {
    if (!(info.f_flags & (F_BAD_NAME | F_BAD_LINKNAME))) return false;
    count_found_problem(ErrorCondition::NAMETOOLONG, info.f_name);
    return true;
}

}  // namespace trov
