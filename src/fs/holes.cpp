/*
 * Builds the map of data regions of an open file. scan_holes first lets scan_by_seeking ask the
 * file system for data ranges and reads the whole file if it cannot answer. Either way scan_range
 * reads the bytes and drives one Scan, whose open region carries over from one range to the next
 * until a zero piece or a gap closes it.
 */
#include "fs/holes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/messages.h"
#include "base/settings.h"

namespace trov {
namespace {

constexpr int64_t BLOCK = 512;
constexpr int64_t PIECE = 32768;

struct Scan {
    SparseMap& map;
    int64_t size;
    bool inside = false;
    int64_t start = 0;
    int64_t next = 0;  // end of what was read
    bool failed = false;

    // The region ends just before at. Without an open region this does nothing, so callers need
    // not check first.
    void close_at(int64_t at) {
        if (!inside) return;
        inside = false;
        if (settings().diagnostics.debug)
            print_message("i: %d offset: %lld numbytes: %lld\n", map.count, static_cast<long long>(start),
                          static_cast<long long>(at - start));
        if (!map.add(start, at - start)) failed = true;
    }
    void open_at(int64_t at) {
        if (inside) return;
        inside = true;
        start = at;
    }
};

// errno is put back before the second warning because the first one and lseek may change it.
void scan_failed(const FileInfo& info, int fd) {
    int err = errno;
    warn_sys("Error scanning for holes in '%s'.\n", info.f_name);
    long long at = lseek(fd, 0, SEEK_CUR);
    errno = err;
    warn_sys("Current pos: %lld\n", at);
}

// Classifies the pieces of [from, to); from is a multiple of 512.
bool scan_range(int fd, const FileInfo& info, Scan& scan, int64_t from, int64_t to) {
    // One static buffer serves every call, so two scans must not run at the same time.
    static char buf[PIECE];
    // When from equals scan.next the region stays open, so ranges that touch end up in one entry.
    if (from > scan.next) scan.close_at(scan.next);  // what lies between is hole
    if (lseek(fd, from, SEEK_SET) < 0) {
        scan_failed(info, fd);
        return false;
    }
    for (int64_t at = from; at < to && !scan.failed;) {
        int64_t want = std::min(PIECE, to - at);
        ssize_t got = read(fd, buf, static_cast<size_t>(want));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            scan_failed(info, fd);
            return false;
        }
        if (got == 0) break;  // shrunk meanwhile: the rest counts as hole
        // A short read inside the range leaves its partial piece for the next read.
        int64_t whole = at + got == to ? got : got / BLOCK * BLOCK;
        // Rounding a read of under 512 bytes down to 0 would keep the loop from advancing, so it
        // is taken as it is.
        if (whole == 0) whole = got;
        for (int64_t i = 0; i < whole; i += BLOCK) {
            int64_t n = std::min<int64_t>(BLOCK, whole - i);
            // Repeated calls in the same state have no effect: data, data, zero from offset 0
            // gives the single entry (0, 1024).
            if (all_zero(buf + i, n)) scan.close_at(at + i);
            else scan.open_at(at + i);
        }
        at += whole;
        scan.next = at;
        if (whole != got && lseek(fd, at, SEEK_SET) < 0) {
            scan_failed(info, fd);
            return false;
        }
    }
    return !scan.failed;
}

// The data regions the file system reports, each widened to whole pieces.
// -1 when it cannot tell (the whole file is then read).
int scan_by_seeking(int fd, const FileInfo& info, Scan& scan) {
    int64_t done = 0;
    while (done < scan.size) {
        off_t data = lseek(fd, done, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;
            // -1 is possible only before the first range was scanned, so the full read that
            // follows starts with an untouched Scan.
            return done == 0 ? -1 : 0;
        }
        off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0) return done == 0 ? -1 : 0;
        // Data from 5000 to a hole at 9000 is read as 4608 to 9216, or up to the file size if that
        // is smaller. Starting no earlier than done keeps a piece from being read twice.
        int64_t from = std::max<int64_t>(done, data / BLOCK * BLOCK);
        int64_t to = std::min<int64_t>(scan.size, (static_cast<int64_t>(hole) + BLOCK - 1) / BLOCK * BLOCK);
        if (to <= from) break;
        if (!scan_range(fd, info, scan, from, to)) return 0;
        done = to;
    }
    return 1;
}

}  // namespace

// Compares eight bytes at a time; memcpy allows data of any alignment. For n = 13 one word and
// five single bytes are checked, and n = 0 gives true.
bool all_zero(const char* data, int64_t n) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        if (word) return false;
    }
    for (; i < n; i++)
        if (data[i]) return false;
    return true;
}

int scan_holes(int fd, FileInfo& info, SparseMap& map, bool by_reading) {
    map.clear();
    Scan scan{map, info.f_size};
    int result = by_reading ? -1 : scan_by_seeking(fd, info, scan);
    if (result < 0) result = scan_range(fd, info, scan, 0, scan.size) ? 1 : 0;
    // Data that reaches the end of the scan has no zero piece after it to close its region.
    if (result) scan.close_at(scan.next);
    bool ends_in_hole = map.count == 0 || map.entries[map.count - 1].offset + map.entries[map.count - 1].numbytes <
                                              scan.size;
    // A 2048-byte file with data only in its first piece gets (0, 512) and then (2047, 1). An
    // empty file gets no entry, so 0 is returned for it.
    if (result && !scan.failed && ends_in_hole && scan.size > 0 && !map.add(scan.size - 1, 1)) scan.failed = true;
    if (!result || scan.failed) {
        map.clear();
        lseek(fd, 0, SEEK_SET);
        return 0;
    }
    info.f_rsize = map.data_bytes();
    if (settings().diagnostics.debug) print_message("data: %d\n", static_cast<int>(info.f_rsize));
    if (lseek(fd, 0, SEEK_SET) < 0) {
        scan_failed(info, fd);
        map.clear();
        return 0;
    }
    return map.count;
}

}  // namespace trov
