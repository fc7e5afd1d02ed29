/*
 * Archives a sparse file as a header carrying a map of its data regions, extension records for the
 * entries that do not fit there, and then only the bytes inside the regions. put_sparse_file scans
 * the open file, has write_sparse_header emit the map, and lets copy_data_in pull the data through
 * read_mapped. The record's f_rsize changes meaning on the way: first the size for the header,
 * then the bytes still to be copied. sparse_member_blocks makes the same scan only to count
 * blocks.
 */
#include "ops/create/sparse.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/errctl.h"
#include "base/messages.h"
#include "base/settings.h"
#include "formats/filetypes.h"
#include "formats/props.h"
#include "formats/sparse_map.h"
#include "formats/tar/info_to_tcb.h"
#include "formats/tar/longnames.h"
#include "fs/holes.h"
#include "io/buffer.h"
#include "ops/create/create.h"

namespace trov {
namespace {

constexpr int64_t BLOCK = 512;

// Cursor over the map for read_mapped. pos must equal the descriptor's real offset, because the
// reader seeks only when pos lies before the current region.
struct SparseReader {
    int fd;
    const SparseMap* map;
    int index;
    int64_t pos;
    const char* name;
};

// Reads only inside the map's regions, seeking over the holes.
int64_t read_mapped(void* context, char* buf, int64_t count) {
    SparseReader& r = *static_cast<SparseReader*>(context);
    if (r.index >= r.map->count) return 0;
    const SparseRegion& region = r.map->entries[r.index];
    if (r.pos < region.offset) {
        if (lseek(r.fd, region.offset, SEEK_SET) < 0) {
            int err = errno;
            // The report may change errno, so it is put back for the caller that sees the -1.
            report_problem(ErrorCondition::READ, r.name, err, "Error seeking '%s'.\n", r.name);
            errno = err;
            return -1;
        }
        r.pos = region.offset;
    }
    // A read never crosses the end of its region. With a region at 4096 of 1000 bytes and a count
    // of 10240, 1000 bytes are wanted; once they are read index moves on, and the next call seeks
    // to the following region.
    int64_t want = std::min(count, region.offset + region.numbytes - r.pos);
    ssize_t n;
    do n = read(r.fd, buf, static_cast<size_t>(want));
    while (n < 0 && errno == EINTR);
    // Zero here means the file ended before its mapped data did, as when it shrank after the scan.
    if (n <= 0) return n;
    r.pos += n;
    if (r.pos == region.offset + region.numbytes) r.index++;
    return n;
}

// The mapped reads end at the examined size: a file that grew meanwhile
// shows only in its size now.
void report_growth(const FileInfo& info, int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= info.f_size) return;
    report_problem(ErrorCondition::GROW, info.f_name, -1, "'%s': file changed size (%s).\n", info.f_name,
                   "increased");
}

// The records after the header for the entries beyond its own.
int extension_records(int count) {
    const int in_header = props().pr_sparse_in_hdr;
    // Rounds up to whole records. If the header held 4 entries and a record 21, then 25 entries
    // would need one record and 26 would need two.
    return count > in_header ? (count - in_header + SPARSE_EXT_ENTRIES - 1) / SPARSE_EXT_ENTRIES : 0;
}

// The header with the first entries, then the extension records.
void write_sparse_header(FileInfo& info, TCB& tcb, const SparseMap& map) {
    const Props& p = props();
    const bool gnu = (p.pr_flags & PR_GNU_SPARSE_BUG) != 0;
    const int in_header = p.pr_sparse_in_hdr;
    const int count = map.count;
    const int records = extension_records(count);
    if (settings().diagnostics.debug)
        print_message("1nsparse: %d rsize: %lld\n", count, static_cast<long long>(info.f_rsize));
    // Outside the GNU variant the size in the header counts the extension records too, so they
    // must be added before info_to_tcb builds the header.
    if (!gnu) info.f_rsize += BLOCK * records;
    if (settings().diagnostics.debug) {
        print_message("2nsparse: %d rsize: %lld added: %d\n", count, static_cast<long long>(info.f_rsize),
                      gnu ? 0 : static_cast<int>(BLOCK) * records);
        print_message("addr sp: %d\n", 356);
        print_message("addr rs: %d\n", 452);
        print_message("flags: 0x%lX\n", static_cast<unsigned long>(info.f_flags));
    }
    info.f_xftype = info.f_rxftype = XT_SPARSE;
    // The map is stored over the bytes of the name prefix, so a name split into that field has to
    // move to a long name header first.
    if ((info.f_flags & F_SPLIT_NAME) && (p.pr_nflags & PR_PREFIX_REUSED)) force_longname(tcb, info);
    info.f_xflags &= ~XF_SIZE;
    info_to_tcb(info, tcb);
    int first = std::min(count, in_header);
    char* area = tcb.t_block + (gnu ? 386 : 356);
    // The entries go in after info_to_tcb has filled the block and before put_header sends it.
    put_sparse_entries(area, map.entries, first);
    // Tells a reader that extension records follow: a binary 1 in the GNU variant, the character
    // '1' otherwise.
    if (count > first) tcb.t_block[gnu ? 482 : 355] = gnu ? 1 : '1';
    // GNU's size field leaves the records out; the room on the volume must not.
    if (gnu) info.f_rsize += BLOCK * records;
    put_header(info, tcb);
    for (int at = first; at < count; at += SPARSE_EXT_ENTRIES) {
        char record[BLOCK] = {};
        int n = std::min(SPARSE_EXT_ENTRIES, count - at);
        put_sparse_entries(record, map.entries + at, n);
        // Set on each record that has another after it, so the last one ends the chain.
        if (count - at > SPARSE_EXT_ENTRIES) record[SPARSE_EXT_FLAG] = '1';
        write_block(record);
    }
}

}  // namespace

void put_sparse_file(FileInfo& info, TCB& tcb, int fd) {
    static SparseMap map;
    const Settings& s = settings();
    int count = scan_holes(fd, info, map);
    if (s.diagnostics.debug) print_message("numsparse: %d\n", count);
    // No map could be made, so the header built by the caller goes out unchanged and the whole
    // file follows as plain data.
    if (count == 0) {
        info.f_rsize = info.f_size;
        put_header(info, tcb);
        print_message("Dumping SPARSE '%s' as file\n", info.f_name);
        copy_data_in(info, read_file_chunk, &fd, 0, "reading");
        return;
    }
    write_sparse_header(info, tcb, map);
    // The size used for the header may include map records already written. Only the mapped bytes
    // remain to be copied.
    info.f_rsize = map.data_bytes();
    SparseReader reader{fd, &map, 0, 0, info.f_name};
    if (s.archive.nullout) copy_data_in(info, null_reader, nullptr, 0, "reading");
    else {
        copy_data_in(info, read_mapped, &reader, 0, "reading");
        report_growth(info, fd);
    }
}

int64_t sparse_member_blocks(const FileInfo& info) {
    static SparseMap map;
    // The scan works on a copy, leaving the caller's record as it was.
    FileInfo scanned = info;
    int fd = open_for_archiving(info.f_sname, scanned);
    if (fd < 0) return -1;
    int count = scan_holes(fd, scanned, map);
    close(fd);
    // Without a map the file is dumped whole.
    if (count == 0) return (info.f_size + BLOCK - 1) / BLOCK;
    return (scanned.f_rsize + BLOCK - 1) / BLOCK + extension_records(count);
}

}  // namespace trov
