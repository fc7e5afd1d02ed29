// Shared between the extended header reader and its keyword table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/fileinfo.h"
#include "formats/pax/xheader.h"

namespace trov {

constexpr std::size_t XHDR_NAME_MAX = 64;  // user and group names

// Values that records point a FileInfo to; valid until the next header of
// the same kind is read.
struct XhdrValues {
    char uname[XHDR_NAME_MAX + 1];
    char gname[XHDR_NAME_MAX + 1];
    std::string acl_access;
    std::string acl_default;
    std::string dir;
    std::vector<uint64_t> dino;
    std::string os2ea;
    OpaqueEa ea;
};

// The header being applied.
struct XhdrParse {
    bool global = false;   // a 'g' header: the global record is the target
    bool binary = false;   // "hdrcharset=BINARY": values are taken as bytes
    bool header_binary = false;  // the last header parsed said so itself
    XhdrValues* values = nullptr;
    int archtype = 0;
    int64_t position = 0;  // block number for messages
};
XhdrParse& xhdr_parse_state();
// "Unknown extended header keyword", once per keyword.
void xhdr_report_unknown(const char* keyword);

using XhdrHandler = void (*)(FileInfo& info, const char* keyword, std::size_t klen, const char* value,
                             std::size_t vlen);
struct XhdrKeyword {
    const char* name;  // a final '*' matches every keyword with this start
    XhdrHandler handler;
};
// The GNU.sparse.* records (formats/pax/xheader_sparse.cpp).
void h_gnu_sparse(FileInfo& info, const char* keyword, std::size_t klen, const char* value, std::size_t vlen);

const XhdrKeyword* xhdr_find_keyword(const char* keyword, std::size_t klen);

}  // namespace trov
