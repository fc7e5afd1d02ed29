// The archive buffer: the one path between the program and the archive
// medium. It opens the archive, moves whole records, hands out blocks in
// place, changes volumes and keeps the transfer statistics.
//
// Formats and operations use the data-path calls below (get_block_for_*,
// advance_*, read_bytes, peek_block, write_block, fill_record, flush,
// finish, mark_header, next_output_volume). They dispatch through one
// BufferOps table: the direct table talks to the medium itself, the FIFO
// installs its own table at start-up, and callers never know which.
#pragma once
#include <cstdint>
#include <span>

#include "io/medium.h"

namespace trov {

// ---------------------------------------------------------------- data path

struct BufferOps {
    std::span<char> (*get_block_for_reading)(int64_t size);
    void (*advance_reading)(int64_t size);
    std::span<char> (*get_block_for_writing)(int64_t size);
    void (*advance_writing)(int64_t size);
    void (*fill_record)(int n);
    void (*flush)();
    void (*finish)();
    void (*mark_header)(const char* position);
    int64_t (*fill_level)();  // bytes held beyond the buffer (the FIFO ring)
    void (*next_output_volume)();
    int64_t (*transfer_size)();  // largest piece one call hands out
};

const BufferOps& direct_buffer_ops();
const BufferOps& active_buffer_ops();
void set_buffer_ops(const BufferOps& ops);  // the table must outlive the run

namespace detail {
extern const BufferOps* active_ops;
}

// Reading: bytes available at the current position (at least one, unless
// the archive ended: then empty). Filling and, with -multivol, the change
// to the next input volume happen inside.
inline std::span<char> get_block_for_reading(int64_t size) {
    return detail::active_ops->get_block_for_reading(size);
}
inline void advance_reading(int64_t size) { detail::active_ops->advance_reading(size); }

// Writing: room at the current position when at least `size` bytes fit
// (a full record is written out first); empty otherwise.
inline std::span<char> get_block_for_writing(int64_t size) {
    return detail::active_ops->get_block_for_writing(size);
}
inline void advance_writing(int64_t size) { detail::active_ops->advance_writing(size); }

// Zero padding to a multiple of n bytes, or to the end of the record (n = 0).
inline void fill_record(int n) { detail::active_ops->fill_record(n); }
// Writes out everything buffered.
inline void flush() { detail::active_ops->flush(); }
// With the FIFO: the data ends, wait for the tape side. Direct: nothing.
inline void finish() { detail::active_ops->finish(); }
// With -multivol and the FIFO: a header starts at this buffer position.
inline void mark_header(const char* position) { detail::active_ops->mark_header(position); }
// Tape size reached without -multivol: end this volume, start the next.
inline void next_output_volume() { detail::active_ops->next_output_volume(); }
inline int64_t buffer_transfer_size() { return detail::active_ops->transfer_size(); }

// Copies across records; -1 when the archive ends first.
int64_t read_bytes(char* target, int64_t count);
// Copies the next 512 bytes (or what is left) without consuming them; -1 at the end.
int64_t peek_block(char* target);
void write_block(const char* block);
// Copies across records; a null source writes zero bytes.
void write_bytes(const char* source, int64_t count);
// Two zero blocks (or the trailer hook), record padding unless -P, flush.
void end_archive();

// ------------------------------------------------------ records and medium

void setup_buffer(int blocking_factor);
// An "f" key letter named the archive: creating then refuses to overwrite
// a non-empty plain file (or only warns, as the driver decided).
void set_archive_from_key_letter(bool on);
void open_remote();
void open_archive();
void close_archive();
// Gives the medium up in this process while another goes on using it (the
// FIFO's tape side, a filter): only our descriptor is closed.
void release_archive();

// One record from the medium with record-size detection; 0 at the end.
int64_t read_record(char* buffer, int64_t size);
// Reads one record into the buffer; returns its size, 0 at the end.
int64_t fill();
// One record to the medium; the count written, -2 at the end of the medium
// (with -multivol).
int64_t write_record(const char* buffer, int64_t size);
// Writes the first `size` buffered bytes; an unwritten rest moves to the start.
void write_buffer(int64_t size);

int64_t block_number();
int tape_control(int op, int count);
int64_t seek(int64_t offset, int origin);
void back_up();
// Before a scan that ends with back_up: a medium that is neither a tape nor
// seekable is refused at once (a pipe opened for writing too never ends).
void refuse_unseekable();
void prepare_update();
// After a failed write while appending to a plain file: cut the file back
// to what it held before and put its old end back. True when done.
bool undo_failed_append();
// The header reader met the end-of-archive block just consumed.
void mark_end_for_update();
// It was a single zero block with members after it.
void forget_end_mark();
// A header that is no block (cpio) starts `back` bytes before the current
// reading position, which lies inside the buffered record.
void note_member_start(int64_t back);
// The member noted last was the archive's trailer: the new members go
// where its header starts, byte for byte.
void mark_trailer_for_update();
// The reader met the end of the archive (end blocks or trailer).
bool end_marked();
// Exchanges the bytes of each pair in the data not yet handed out.
void swap_buffered_data();
// Passes over up to `size` bytes of the data not yet handed out without
// reading them, where the medium is a plain file: the buffered bytes are
// dropped and whole records are seeked over, counted as if read. Returns
// the bytes passed (0 when the medium must be read instead).
int64_t skip_reading(int64_t size);

// ----------------------------------------------------------- volume change

void change_volume(bool next);
// Returns true when the new volume has data.
bool next_input_volume();
void direct_next_output_volume();
// Writes `buffer` at the start of a new volume, after its volume header;
// returns how many of its bytes went out with the header's record.
int64_t write_at_new_volume(const char* buffer, int64_t size);

// ------------------------------------------------------ statistics and end

void print_statistics();
// For signal handlers: no stdio, no allocation, one write(2).
void print_statistics_async();
int problem_summary();
// After the statistics of a creation that SIGHUP or SIGINT cut short.
void print_interrupted_note();
// The statistics and the problem summary as the report handler of
// exit_with_report (base/messages.h); setup_buffer registers it once.
void register_exit_report();

// ---------------------------------------------------------------- queries

int record_size();
const char* current_archive_name();
int current_archive_index();
const MediumIdentity& archive_identity();
int archive_descriptor();
bool archive_is_remote();
// The 512-byte volume blocks written or read on this volume so far.
int64_t volume_blocks();

// ---------------------------------------------- seams for the other rooms
//
// Each hook may stay empty; the buffer then does what it can alone.
// driver/wiring.cpp installs those whose modules are built.
struct BufferHooks {
    // Formats. cpio archives end with a trailer member instead of zero
    // blocks; false when the format in force has none.
    bool (*write_trailer)() = nullptr;
    // A piece shorter than a block that ends the medium and yet ends the
    // archive (the trailer of an unpadded cpio archive; on the first read,
    // a whole small one): not reported as too small.
    bool (*ends_archive)(const char* data, int64_t count, bool first) = nullptr;
    // The archive in force keeps its headers on 512-byte blocks.
    bool (*in_blocks)() = nullptr;
    // The header type (never 0) that the FIFO partner fixed while this
    // process was held.
    void (*header_type_fixed)(int type) = nullptr;
    // Volume header (and continuation header) at the start of a new volume.
    void (*write_volume_header)(int64_t previous_blocks, bool member_continues,
                                int64_t member_size, int64_t continuation_offset) = nullptr;
    // First data of a new input volume; false asks for the volume again.
    bool (*check_volume)(const char* block, int64_t available, int volume,
                         int64_t* skip_blocks) = nullptr;
    // Size in blocks that the volume header announced for this volume, 0 if none.
    uint64_t (*announced_volume_size)() = nullptr;

    // Compression filters: classify the first block of a plain file being
    // read (may switch a compression option on); replace the descriptor by
    // a filter pipe (see replace_archive_descriptor).
    void (*detect_compression)(const char* block, int64_t count) = nullptr;
    void (*start_compression_filter)() = nullptr;

    // Remote tape.
    bool (*is_remote_name)(const char* name) = nullptr;
    void (*connect_remote)() = nullptr;
    int (*open_remote_file)(const char* name, int oflags) = nullptr;
    const MediumOps* remote_ops = nullptr;
    // Gives up this process's descriptor of the connection without a request.
    void (*release_remote)(int fd) = nullptr;

    // FIFO.
    void (*record_size_changed)(int size) = nullptr;
    void (*print_fifo_statistics)() = nullptr;
    // Raised before the member fields are taken at a volume change, cleared after.
    void (*volume_switch)(bool begin) = nullptr;
    // Continuation offset from the header map; false: use member done on medium.
    bool (*continuation_offset)(int64_t* offset) = nullptr;
};

BufferHooks& buffer_hooks();

// For the compression filter (a pipe end with the local calls) and tests:
// the archive is `fd`, reached through `ops`.
void replace_archive_medium(int fd, const MediumOps& ops);
// As -B: a pipe hands out partial records.
void repeat_reads_until_full();
// For the FIFO: statistics stay quiet in the tape-side child; the guard to
// check is the ring's.
void mark_fifo_child();
void set_buffer_guard(const char* guard);
// For the FIFO tape side: the spare half needed at volume changes is ours.
char* buffer_start();

}  // namespace trov
