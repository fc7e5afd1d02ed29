// The operations the run sequence dispatches to. Each one lands with its
// own module; until then the feature table (driver/features.h) refuses it
// before the archive is opened.
#pragma once
#include <cstdint>

namespace trov {

// The buffer's detect_compression hook: the first block of a plain file
// that is no header of ours names its compression.
void note_compression(const char* block, int64_t count);

// Start-up steps that need the archive buffer and the format layer.
void setup_archive();   // buffer, FIFO segment
void open_archive_for_run();  // remote connection, archive
void prepare_formats();  // props of the create type, xheader buffer, name cache
// Forks the FIFO's other side once the archive is open and the formats are
// set; true only in the copy-mode child, which then runs the create side.
bool start_fifo_side();

// The selection table: pat= patterns first, then the file arguments of a
// reading run, each with the C= directory it was given under.
void add_selection_patterns();
void add_file_argument_pattern(const char* name, const char* directory);
void close_pattern_list();
void start_dump(const char* directory);  // dump dates lookup and volume header
// With -wtardumps after a dump that succeeded: records it; returns the exit
// code, made non-zero when the record could not be written.
int record_dump_at_end(int code);

void run_list();
void run_extract();
void run_diff();
void run_update_scan();             // -u/-r: scan and back up over the end
void write_volume_header_now();
void finish_archive();              // close, or tell the FIFO side to finish
// Unmatched patterns, statistics, the note of an interrupted creation, summary.
void report_end_of_run(bool interrupted);
bool problems_reported();

}  // namespace trov
