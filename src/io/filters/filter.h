// Compression filters: an outside program between the archive file and a
// pipe that the archive buffer reads or writes instead. The process that
// starts a filter is the one that waits for it, and a filter that fails
// or dies makes the run fail, so that a truncated archive never looks good.
#pragma once

namespace trov {

// The buffer's start_compression_filter hook: the archive is open.
void start_compression_filter();
// Waits for the filter this process started, once its pipe end is closed
// here and in every other process; reports and ends the run when it failed.
void end_compression_filter();
// The program -z, -bz, -Z or compress-program= names.
const char* compression_program();

}  // namespace trov
