// Linux inode flags (FS_IOC_GETFLAGS / FS_IOC_SETFLAGS): the FS_*_FL bits
// that f_fflags holds.
#pragma once
#include <cstdint>

#include "formats/fileinfo.h"

namespace trov {

// The flags of a regular file or directory (mode_type: the S_IFMT bits;
// others have none: 0). False with errno when the object cannot be asked;
// a file system without flags is no failure (0).
bool read_fflags(const char* path, int mode_type, uint32_t* flags);

// f_fflags of the object f_type describes, and the fflags bit of f_xflags
// when a flag with a name is set and the format can carry them; the no-dump
// flag also becomes F_NODUMP in f_flags.
void get_file_fflags(const char* path, FileInfo& info);

// Sets the flags that have names (the ones an archive can carry) on a
// regular file or directory, keeping the bits the file system manages
// itself (extents, inline data ...). False with errno.
bool write_fflags(const char* path, uint32_t flags);
bool write_fflags_fd(int fd, uint32_t flags);

// The bits write_fflags sets.
uint32_t settable_fflags();

}  // namespace trov
