// The file metadata layer: the one place that asks the file system about
// metadata (stat results into a FileInfo) and applies a FileInfo to an
// extracted object (times, permissions, owner). Everything applied goes to
// the object itself, never through a symbolic link, and member paths are
// resolved beneath the extraction directory (ops/beneath.h).
#pragma once
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>

#include "formats/fileinfo.h"

namespace trov {

// --- Examining files ------------------------------------------------------

// Fills info from a stat result. False only when the second look that a
// type the format cannot store asks for (lstat of f_sname) fails.
bool stat_to_info(const struct stat& st, FileInfo& info);

// Examines path (lstat, stat with -h, stat falling back to lstat for a
// dangling link with -pax-L) and fills info; path becomes f_name and
// f_sname (the record points at it). False with errno when it cannot be
// examined.
bool get_info(const char* path, FileInfo& info);
// The same with -pax-L behaviour for this one call (creation's follow flag).
bool get_info_following(const char* path, FileInfo& info);
// get_info without ACL and extended-attribute collection: what is on disk.
bool get_info_plain(const char* path, FileInfo& info);
// True unless a get_info_plain is under way; collectors of ACLs and
// extended attributes ask this besides -acl / -xattr.
bool attribute_collection_allowed();

// Major and minor number of a device number (the platform's own split).
uint32_t rdev_major(uint64_t rdev);
uint32_t rdev_minor(uint64_t rdev);

// The device the current command-line argument lives on; -1 = unknown.
// Set to -1 by creation before each argument, then by the first stat_to_info.
int64_t current_device();
void set_current_device(int64_t dev);

// --- Applying metadata ------------------------------------------------------

// Applies times, permissions and owner after extraction; directories are
// handed to the directory times (ops/dirtimes.h).
void set_modes(const FileInfo& info);
// The same for a regular file still open from its writing (fd, opened
// without following a link): everything is applied to the descriptor.
// fresh: this process has just created the file (it was not there before);
// known: then its mode and owner if the caller knows them (else they are
// looked at).
void set_modes_fd(int fd, const FileInfo& info, bool fresh, const struct stat* known);

// Access, modification and change time, in this order.
struct FileTimes {
    FileTime t[3];
};
FileTimes times_of(const FileInfo& info);
// The times an extracted object gets: the access time is the time of
// extraction when it is not to be restored (-p a).
FileTimes extracted_times(const FileInfo& info);

// The primitive: access and modification time of path (the object itself),
// and under -ctime its change time by moving the clock. 0 or -1 (errno).
int set_times_raw(const char* path, const FileTimes& times);
// The same on an open descriptor (also an O_PATH one).
int set_times_fd(int fd, const FileTimes& times);
int set_times(const char* path, const FileInfo& info);
int clear_times(const char* path);

// Creates f_name as a symbolic link to f_lname with exactly f_mode, and
// with -ctime its change time. 0 or -1 (errno).
int create_symlink(const FileInfo& info);

// After reading a file for archiving: its access and modification times
// back (nothing for symbolic links); fd < 0 uses f_sname.
void reset_atime(int fd, const FileInfo& info);

// chmod of the object itself; on failure "Can't set permission for '%s'.\n"
// under SETMODE. True on success.
bool set_permissions(const char* path, int mode);
// chmod of an open descriptor (also an O_PATH one): 0 or -1 (errno).
int set_permissions_fd(int fd, int mode);

// Linux inode flags (ops/fflags.h); the text forms are formats/fflags_text.h.
void get_fflags(const char* path, FileInfo& info);
bool set_fflags(const char* path, const FileInfo& info);
const char* fflags_to_text(uint32_t flags);
bool text_to_fflags(const char* text, FileInfo& info);

// --- Identities ------------------------------------------------------------

struct ArchiveIdentity {
    int64_t dev = 0;
    int64_t ino = 0;
    bool known = false;  // the archive is a regular file
};
// Records the archive's device and inode from its descriptor.
void note_archive_identity(int fd);
const ArchiveIdentity& noted_archive_identity();
// True when info describes the archive file itself.
bool is_archive(const FileInfo& info);

// True when name (standard output for "-") is the null device.
bool is_dev_null(const char* name);

// --- Test seams --------------------------------------------------------------

// The system clock as -ctime reads and moves it; nullptr members restore the
// real calls. No test may move the clock of the machine it runs on.
struct ClockCalls {
    int (*get)(struct timespec* now);
    int (*set)(const struct timespec* to);
};
void set_clock_calls(const ClockCalls& calls);

// The owner change of set_modes (fchownat without following the last
// component; an empty name means dirfd's own object, as fchown); nullptr
// restores the real call.
using ChownCall = int (*)(int dirfd, const char* name, uid_t uid, gid_t gid);
void set_chown_call(ChownCall call);

}  // namespace trov
