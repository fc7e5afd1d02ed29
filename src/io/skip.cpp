// Skipping member data on plain files by seeking, as if it had been read.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/archive_stats.h"
#include "io/buffer.h"
#include "io/buffer_state.h"

namespace trov {
namespace {

// The archive file's size, asked once per opened file.
struct FileEnd {
    int fd = -1;
    int64_t ino = 0;
    int64_t size = 0;
};
FileEnd g_end;

bool file_size(const BufferState& s, int64_t* size) {
    if (g_end.fd != s.fd || g_end.ino != s.identity.ino) {
        struct stat st;
        if (::fstat(s.fd, &st) < 0) return false;
        g_end = {s.fd, s.identity.ino, static_cast<int64_t>(st.st_size)};
    }
    *size = g_end.size;
    return true;
}

}  // namespace

int64_t skip_reading(int64_t size) {
    BufferState& s = buffer_state();
    // The FIFO, pipes, tapes and remote media are read.
    if (&active_buffer_ops() != &direct_buffer_ops()) return 0;
    if (s.fd < 0 || s.ops != &local_medium_ops() || !s.identity.is_file || s.end_seen) return 0;
    int64_t record = s.record_size;
    int64_t buffered = std::min(s.fill_count, size);
    int64_t wanted = (size - buffered) / record;
    int64_t end = 0;
    if (wanted <= 0 || !file_size(s, &end)) return 0;
    off_t after = ::lseek(s.fd, static_cast<off_t>(wanted * record), SEEK_CUR);
    if (after < 0) return 0;
    // Only whole records that are there: the end of the file is left for
    // reading, which notices it as it always does.
    int64_t here = static_cast<int64_t>(after) - wanted * record;
    int64_t records = std::min(wanted, std::max<int64_t>(end - here, 0) / record);
    if (records != wanted && ::lseek(s.fd, static_cast<off_t>(here + records * record), SEEK_SET) < 0) return 0;
    if (records <= 0) return 0;
    s.position += buffered;
    s.fill_count -= buffered;
    ArchiveStats& stats = archive_stats();
    stats.reading = 1;
    stats.records += records;
    stats.last_record_size = static_cast<int>(record);
    return buffered + records * record;
}

}  // namespace trov
