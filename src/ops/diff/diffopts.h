// The property set that -diff compares (diffopts=).
#pragma once
#include <cstdint>
#include <cstdio>

namespace trov {

constexpr uint32_t D_PERM = 0x1, D_TYPE = 0x2, D_NLINK = 0x4, D_UID = 0x10, D_GID = 0x20,
                   D_UNAME = 0x40, D_GNAME = 0x80, D_ID = 0xf0, D_SIZE = 0x100, D_DATA = 0x200,
                   D_RDEV = 0x400, D_HLINK = 0x1000, D_SLINK = 0x2000, D_SLPATH = 0x4000,
                   D_SPARS = 0x8000, D_ATIME = 0x10000, D_MTIME = 0x20000, D_CTIME = 0x40000,
                   D_LMTIME = 0x80000, D_TIMES = 0x70000, D_XTIMES = 0xf0000, D_DIR = 0x100000,
                   D_ACL = 0x200000, D_XATTR = 0x400000, D_FFLAGS = 0x800000, D_ALL = 0xffffffff;
constexpr uint32_t D_DEFAULT = D_ALL & ~(D_ATIME | D_LMTIME);

// Parses a comma list of keywords; "help" prints the help and exits 0, an
// unknown keyword prints "Illegal diffopt." with the help and exits 255.
int parse_diffopts(const char* text, uint32_t* result);
void print_diffopts(FILE* stream, const char* lead, uint32_t bits);
void print_diffopts_help();

}  // namespace trov
