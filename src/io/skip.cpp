// Skipping member data on plain files by seeking, as if it had been read.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "io/archive_stats.h"
#include "io/buffer.h"
#include "io/buffer_state.h"

namespace trov {

int64_t skip_reading(int64_t size) {
    BufferState& s = buffer_state();
    // The FIFO, pipes, tapes and remote media are read.
    if (&active_buffer_ops() != &direct_buffer_ops()) return 0;
    if (s.fd < 0 || s.ops != &local_medium_ops() || !s.identity.is_file || s.end_seen) return 0;
    int64_t record = s.record_size;
    int64_t buffered = std::min(s.fill_count, size);
    int64_t wanted = (size - buffered) / record;
    if (wanted <= 0) return 0;
    struct stat st;
    off_t here = ::lseek(s.fd, 0, SEEK_CUR);
    if (here < 0 || ::fstat(s.fd, &st) < 0) return 0;
    // Only whole records that are there: the end of the file is left for
    // reading, which notices it as it always does.
    int64_t present = (static_cast<int64_t>(st.st_size) - here) / record;
    int64_t records = std::min(wanted, present);
    if (records <= 0 || ::lseek(s.fd, static_cast<off_t>(records * record), SEEK_CUR) < 0) return 0;
    s.position += buffered;
    s.fill_count -= buffered;
    ArchiveStats& stats = archive_stats();
    stats.reading = 1;
    stats.records += records;
    stats.last_record_size = static_cast<int>(record);
    return buffered + records * record;
}

}  // namespace trov
