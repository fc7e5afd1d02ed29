// Comparing a sparse member with a file: the member's data where its map
// puts it, and nothing but zeros in between and after the last region.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/errctl.h"
#include "base/messages.h"
#include "base/settings.h"
#include "formats/sparse_map.h"
#include "fs/holes.h"
#include "ops/diff/diff.h"
#include "stream/data_loop.h"
#include "stream/sparse_read.h"

namespace trov {
namespace {

constexpr int64_t SCRATCH = 65536;

// Progress through one sparse member. While no difference is found, the file offset of fd equals
// pos. index is the region being compared, and pos may lie inside that region between two pieces.
struct SparseComparison {
    int fd;
    const SparseMap* map;
    int index;
    int64_t pos;
    bool differs;
};

char* scratch() {
    static char buf[SCRATCH];
    return buf;
}

// False on an error and also when the file ends before n bytes, so a file that is too short counts
// as different.
bool read_exactly(int fd, char* buf, int64_t n) {
    int64_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, static_cast<size_t>(n - got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += r;
    }
    return true;
}

// The file from c.pos up to `to` must read as zeros; its own holes need
// not be read.
bool zeros_up_to(SparseComparison& c, int64_t to) {
    while (c.pos < to) {
        off_t data = lseek(c.fd, c.pos, SEEK_DATA);
        // ENXIO means there is no data from c.pos on, so the rest up to `to` is a hole.
        if (data < 0 && errno == ENXIO) data = to;
        // The next data may lie beyond `to`, so the step is capped there. With pos 0, `to` 8192
        // and data at 4096, pos moves to 4096 and only the last 4096 bytes are read.
        if (data > c.pos) {
            c.pos = std::min<int64_t>(data, to);
            if (lseek(c.fd, c.pos, SEEK_SET) < 0) return false;
            continue;
        }
        // Where SEEK_DATA is not supported the bytes are read instead, again from c.pos.
        if (data < 0 && lseek(c.fd, c.pos, SEEK_SET) < 0) return false;
        int64_t n = std::min(SCRATCH, to - c.pos);
        if (!read_exactly(c.fd, scratch(), n) || !all_zero(scratch(), n)) return false;
        c.pos += n;
    }
    return true;
}

int64_t compare_sparse_piece(void* context, char* data, int64_t count) {
    SparseComparison& c = *static_cast<SparseComparison*>(context);
    int64_t used = 0;
    while (!c.differs && used < count && c.index < c.map->count) {
        const SparseRegion& r = c.map->entries[c.index];
        if (!zeros_up_to(c, r.offset)) {
            c.differs = true;
            break;
        }
        // A region can span pieces and a piece can span regions, so n stops at whichever ends
        // first. A region of 100000 bytes at offset 4096 within one large piece is compared as
        // 65536 and then 34464 bytes; pos is then 104096 and index moves on.
        int64_t n = std::min({count - used, r.offset + r.numbytes - c.pos, SCRATCH});
        if (!read_exactly(c.fd, scratch(), n) || std::memcmp(scratch(), data + used, static_cast<size_t>(n)) != 0)
            c.differs = true;
        c.pos += n;
        used += n;
        if (c.pos == r.offset + r.numbytes) c.index++;
    }
    // The full count is returned even after a difference, so that the member is still consumed to
    // its end.
    return count;
}

}  // namespace

bool diff_sparse_data(FileInfo& info) {
    static SparseMap map;
    int fd = open(info.f_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        report_problem(ErrorCondition::OPEN, info.f_name, errno, "Cannot open '%s'.\n", info.f_name);
        void_file(info);
        return false;
    }
    if (!get_sparse_map(info, map)) {
        skip_damaged_sparse(info);
        close(fd);
        return false;
    }
    SparseComparison c{fd, &map, 0, 0, false};
    int result = extract_data(info, compare_sparse_piece, &c, 0, "reading");
    if (result < 0) fatal_cannot_recover(EXIT_USAGE);
    // The callback sees stored data only, so the hole after the last region is checked here.
    if (!c.differs && !zeros_up_to(c, info.f_size)) c.differs = true;
    if (close(fd) != 0) report_problem(ErrorCondition::READ, info.f_name, errno, "Error reading '%s'.\n", info.f_name);
    if (settings().diagnostics.debug) print_message("return (%d)\n", c.differs ? 0 : 1);
    return !c.differs;
}

}  // namespace trov
