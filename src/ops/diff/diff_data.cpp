/*
 * Compares a member's data with its file on disk. diff_data opens the file and lets extract_data
 * pass the archive data on in pieces, and compare_piece reads as many bytes from the file for
 * each. The first mismatch is kept in a shared Comparison, from which the verdict is taken once
 * the member is used up.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/alloc.h"
#include "base/errctl.h"
#include "base/messages.h"
#include "io/buffer.h"
#include "ops/diff/diff.h"
#include "stream/data_loop.h"

namespace trov {
namespace {

struct Comparison {
    int fd;
    char* scratch;
    bool differs;
};

// Reads the same count from the file; after the first difference the
// archive data is only consumed.
int64_t compare_piece(void* context, char* data, int64_t count) {
    Comparison& c = *static_cast<Comparison*>(context);
    if (c.differs) return count;
    int64_t got = 0;
    while (got < count) {
        ssize_t n = read(c.fd, c.scratch + got, static_cast<size_t>(count - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    // The count is tested first: a file that ended early leaves old bytes in scratch, which memcmp
    // must not see.
    if (got != count || std::memcmp(c.scratch, data, static_cast<size_t>(count)) != 0) c.differs = true;
    return count;
}

char* comparison_buffer(int64_t size) {
    static char* buffer = nullptr;
    if (!buffer) buffer = static_cast<char*>(alloc_or_die(static_cast<size_t>(size), "diff buffer"));
    return buffer;
}

}  // namespace

bool diff_data(FileInfo& info) {
    int64_t piece = buffer_transfer_size();
    int fd = open(info.f_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        int err = errno;
        report_problem(ErrorCondition::OPEN, info.f_name, err, "Cannot open '%s'.\n", info.f_name);
        // The member's data must still be passed over, or the next header would not be found.
        void_file(info);
        return false;
    }
    Comparison c{fd, comparison_buffer(piece), false};
    int result = extract_data(info, compare_piece, &c, piece, "reading");
    close(fd);
    if (result < 0) fatal_cannot_recover(EXIT_USAGE);
    return !c.differs;
}

}  // namespace trov
