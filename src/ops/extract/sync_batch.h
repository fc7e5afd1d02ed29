// Durable extraction at the cost of one file-system sync per batch of files
// instead of one fsync per file (a small batch is fsynced file by file,
// then its directories where the file system needs that),
// made by a second thread while the next batch is written. A written file stays open until its batch is synced;
// only then is it reported: its verbose line, a failed sync
// ("Error writing ...", counted as a read/write error) and so the exit
// status and the problem summary. Everything the extraction prints keeps
// its order: a line waits behind the files before it, and any message
// first flushes the batch.
#pragma once
#include <sys/stat.h>

#include <cstdint>

#include "formats/fileinfo.h"

namespace trov {

// The system calls of the sync path, replaceable by tests.
struct SyncCalls {
    int (*fsync)(int fd);
    int (*syncfs)(int fd);
    // True when one syncfs of fd's file system makes every file on it
    // durable and reports a write-back error of any of them.
    bool (*whole_fs_sync)(int fd);
    // True when fsync of a file on fd's file system also makes durable the
    // directory entries leading to it: the directories are then not synced.
    bool (*names_with_file)(int fd);
};
// nullptr restores the system's calls.
void set_sync_calls(const SyncCalls* calls);
// Files per batch, and no age limit; 0 restores the defaults (tests).
void set_sync_batch_files(int files);
// Batches of at most this many files are fsynced file by file, their
// directories after them, even where one syncfs would do; -1 restores the
// default (tests).
void set_sync_small_batch(int files);

// Starts writing back the given range of a file that is to be synced, so
// that the sync finds less to wait for; nothing when files are not synced.
void start_writeback(int fd, int64_t offset, int64_t length);

// fsync until it succeeds, is not supported (EINVAL, taken as success) or
// fails otherwise; EINTR is retried up to 10 calls in all. 0 or the error.
int sync_descriptor(int fd);

// Starts batching for an extraction run: with -no-fsync or -to-stdout
// nothing is batched and lines are printed at once.
void sync_batch_start();
// The message hook (base/messages.h): whatever is printed comes after the
// lines queued before it.
void sync_batch_before_message();

// The verbose line of a member about to be created (report_member). It is
// printed at once when no file is waiting; otherwise it is queued. The call
// also tells the batcher that the previous member (metadata included) is
// complete, and flushes when the batch is full or old.
void sync_batch_report(FileInfo& info);

// True when fd, a file whose data was written in full, is to be synced
// with a batch: batching is on and fd is a regular file (st: its status).
// Otherwise the caller syncs and closes it itself.
bool sync_batch_accepts(int fd, struct stat& st);
// Takes over fd, accepted above, with its metadata applied; it is synced
// and closed with its batch.
void sync_batch_add(int fd, const char* name, const struct stat& st);

// Syncs every waiting file (waiting for the syncer), then prints the queued lines in order, each
// failed file's report right after its line.
void sync_batch_flush();

// The last flush of a run; lines are printed at once afterwards.
void sync_batch_finish();

// Files added whose sync is not yet reported (tests).
int sync_batch_pending();

}  // namespace trov
