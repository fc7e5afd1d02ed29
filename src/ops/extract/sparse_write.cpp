#include "ops/extract/sparse_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/errctl.h"
#include "base/messages.h"
#include "formats/sparse_map.h"
#include "fs/holes.h"
#include "ops/extract/parts.h"
#include "ops/extract/sync_batch.h"
#include "stream/data_loop.h"
#include "stream/sparse_read.h"

namespace trov {
namespace {

constexpr int64_t BLOCK = 512;
constexpr int64_t ZEROS = 65536;

struct Placer {
    int fd;
    const FileInfo* info;
    const SparseMap* map;
    int index;
    int64_t pos;
    bool seekable;
    bool failed;
    int64_t out;  // -force-hole: where the output stands
    bool tail_skipped;
    bool own = true;   // a file of our own, from offset 0; else standard output
    int64_t base = 0;  // the output's offset of the member's first byte
    int64_t eof = 0;   // the output's end: only a hole beyond it reads as zeros
};

bool write_zeros(Placer& p, int64_t to) {
    static const char zeros[ZEROS] = {};
    while (p.pos < to) {
        int64_t done = 0;
        bool ok = write_all(p.fd, zeros, std::min(ZEROS, to - p.pos), &done);
        p.pos += done;
        if (!ok) {
            report_problem(ErrorCondition::WRITE, p.info->f_name, errno, "Error writing '%s'.\n", p.info->f_name);
            return false;
        }
    }
    return true;
}

// Moves the output from p.pos to `to`: a seek, or zeros where it cannot
// seek or where the output already holds bytes of its own.
bool pass_hole(Placer& p, int64_t to) {
    if (!write_zeros(p, p.seekable ? std::clamp(p.eof - p.base, p.pos, to) : to)) return false;
    if (!p.seekable) return true;
    if (lseek(p.fd, p.base + to, SEEK_SET) < 0) {
        report_problem(ErrorCondition::WRITE, p.info->f_name, errno, "Error seeking '%s'.\n", p.info->f_name);
        return false;
    }
    p.pos = to;
    return true;
}

// A piece of the data goes where the map says; pieces may span regions.
int64_t place_piece(void* context, char* data, int64_t count) {
    Placer& p = *static_cast<Placer*>(context);
    if (p.failed) return count;
    int64_t used = 0;
    while (used < count && p.index < p.map->count) {
        const SparseRegion& r = p.map->entries[p.index];
        if (p.pos < r.offset && !pass_hole(p, r.offset)) {
            p.failed = true;
            return count;
        }
        int64_t n = std::min(count - used, r.offset + r.numbytes - p.pos), done = 0;
        // The zero bytes that end the last region, marking the length of a
        // file ending in a hole, need not take a block: the size is set at
        // the end. Zeros that data follows are written, or the data would
        // land early.
        bool length_mark = p.seekable && p.index == p.map->count - 1 && p.pos + n == r.offset + r.numbytes &&
                           p.base + p.pos >= p.eof && all_zero(data + used, n);
        bool ok = length_mark ? (done = n, true) : write_all(p.fd, data + used, n, &done);
        p.pos += done;
        used += done;
        if (!length_mark) p.eof = std::max(p.eof, p.base + p.pos);
        if (!ok) {
            p.failed = true;
            return used;  // the data loop reports the failed write
        }
        if (p.pos == r.offset + r.numbytes) {
            // A region that is only the length mark has nothing to write back.
            if (p.own && p.seekable && !(length_mark && n == r.numbytes))
                start_writeback(p.fd, r.offset, r.numbytes);
            p.index++;
        }
        p.tail_skipped = length_mark;
    }
    return count;
}

// The file gets its full size, also when it ends in a hole.
bool finish_size(Placer& p) {
    if (p.pos >= p.info->f_size && !p.tail_skipped) return true;
    // Standard output goes on after the member: its offset must be at the end.
    if ((!p.seekable || !p.own) && !pass_hole(p, p.info->f_size)) return false;
    if (!p.seekable || p.base + p.info->f_size <= p.eof) return true;
    if (ftruncate(p.fd, p.base + p.info->f_size) == 0) return true;
    report_problem(ErrorCondition::WRITE, p.info->f_name, errno, "Error writing '%s'.\n", p.info->f_name);
    return false;
}

// -force-hole: whole zero pieces are seeked over, except the file's last,
// which gives the file its length.
bool hole_piece(const Placer& p, const char* data, int64_t at, int64_t n) {
    return p.seekable && n == BLOCK && p.pos + at + n < p.info->f_rsize && all_zero(data + at, n);
}

int64_t write_holes_piece(void* context, char* data, int64_t count) {
    Placer& p = *static_cast<Placer*>(context);
    if (p.failed) return count;
    int64_t i = 0;
    while (i < count) {
        int64_t n = std::min(BLOCK, count - i);
        if (hole_piece(p, data, i, n)) {
            i += n;
            continue;
        }
        int64_t j = i + n;
        while (j < count && !hole_piece(p, data, j, std::min(BLOCK, count - j))) j += std::min(BLOCK, count - j);
        if (p.out != p.pos + i) {
            if (lseek(p.fd, p.pos + i, SEEK_SET) < 0) {
                report_problem(ErrorCondition::WRITE, p.info->f_name, errno, "Error seeking '%s'.\n",
                               p.info->f_name);
                p.failed = true;
                return count;
            }
            p.out = p.pos + i;
        }
        int64_t done = 0;
        bool ok = write_all(p.fd, data + i, j - i, &done);
        p.out += done;
        if (!ok) {
            p.failed = true;
            return i + done;
        }
        i = j;
    }
    p.pos += count;
    return count;
}

// Standard output that is a regular file (not appended to) keeps the holes
// too, from where it stands.
void place_on_stdout(Placer& p) {
    struct stat st;
    int flags = fcntl(p.fd, F_GETFL);
    p.own = false;
    p.base = lseek(p.fd, 0, SEEK_CUR);
    p.seekable = flags >= 0 && !(flags & O_APPEND) && p.base >= 0 && fstat(p.fd, &st) == 0 && S_ISREG(st.st_mode);
    p.eof = p.seekable ? st.st_size : 0;
    if (!p.seekable) p.base = 0;
}

}  // namespace

int extract_sparse(int fd, FileInfo& info, SparseOutput output) {
    static SparseMap map;
    if (!get_sparse_map(info, map)) {
        skip_damaged_sparse(info);
        return 0;
    }
    Placer p{fd, &info, &map, 0, 0, output == SparseOutput::OWN_FILE, false, 0, false};
    if (output == SparseOutput::STDOUT) place_on_stdout(p);
    int result = extract_data(info, place_piece, &p, 0, "writing");
    if (result == 1 && (p.failed || !finish_size(p))) result = 0;
    return result;
}

int write_with_holes(int fd, FileInfo& info) {
    Placer p{fd, &info, nullptr, 0, 0, true, false, 0, false};
    int result = extract_data(info, write_holes_piece, &p, 0, "writing");
    return result == 1 && p.failed ? 0 : result;
}

}  // namespace trov
