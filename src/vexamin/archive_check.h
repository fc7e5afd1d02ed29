// The archive walk of vexamin: every header is verified and every member's
// data skipped until the end-of-archive blocks, the end of the input or the
// first bad checksum.
#pragma once
#include <cstdio>

namespace trov::vex {

// Reads the archive from fd and writes the findings to out. True when the
// archive complies with POSIX.1-1990; verbose names every member.
bool check_archive(int fd, FILE* out, bool verbose);

}  // namespace trov::vex
