// The remote tape as an archive medium: the buffer's remote hooks. The
// connection is made for the current archive name before it is opened
// (and again after a volume change when the host differs).
#pragma once

#include "io/medium.h"

namespace trov {

bool remote_archive_name(const char* name);
void connect_remote_archive();
int open_remote_archive_file(const char* name, int oflags);
void release_remote_archive(int fd);
const MediumOps& remote_medium_ops();

}  // namespace trov
