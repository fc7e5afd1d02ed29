// The format registry: one row per header type with everything that
// differs between formats, so that a new format is one codec file and one
// row. Header type names, Props and the codecs' dispatch all read it.
#pragma once
#include <cstdint>
#include <span>

#include "formats/codec_context.h"
#include "formats/fileinfo.h"
#include "formats/tar/tcb.h"

namespace trov {

// What a format can hold and how its headers are laid out (Props is built
// from it at start-up).
struct FormatProps {
    uint64_t maxsize;  // 0: no limit
    int hdrsize;
    uint32_t flags;    // PR_* capability bits
    uint32_t xhdflags;
    uint32_t xhmask;
    char fillc;
    char xc;
    char pad;
    uint32_t diffmask;
    uint32_t nflags;   // PR_* name bits
    int maxname, maxlname, sname, slname, prefix, sparse_in_hdr;
    uint32_t xftypes;       // one bit per file type code that may be archived
    uint32_t dump_xftypes;  // the same with -dump; 0: as xftypes
    const char* valid;      // typeflags; nullptr: none, not even NUL
    const char* meta;
};

// Decoding takes the header's bytes and the block number for messages.
using HeaderDecoder = void (*)(const TCB& tcb, FileInfo& info, int64_t block);
using HeaderEncoder = void (*)(TCB& tcb, FileInfo& info);
// Whether a block whose checksum holds carries this format's magic.
using HeaderRecogniser = bool (*)(const TCB& tcb);
// Formats whose member header is no block of its own (cpio): the fixed
// part lies in `tcb`, the name and what follows it are read through ctx.
// 0, or -1 at the archive's last member.
using MemberReader = int (*)(TCB& tcb, FileInfo& info, const CodecContext& ctx);
// Writes the fixed part built by `encode`, the name and the padding.
using MemberWriter = void (*)(const TCB& tcb, FileInfo& info, const CodecContext& ctx);

struct FormatRow {
    int code;
    const char* name;
    const char* desc;
    bool selectable;              // accepted by name and listed
    const FormatProps* props;     // nullptr: those of "tar"
    HeaderRecogniser recognise;   // nullptr: any magic is accepted
    HeaderDecoder decode;         // nullptr: read as old tar
    HeaderEncoder encode;         // nullptr: the common fields only
    // Both set for formats without 512-byte header blocks; then `encode`
    // builds the whole fixed part and `recognise` checks it.
    MemberReader read_member = nullptr;
    MemberWriter write_member = nullptr;
};

std::span<const FormatRow> format_rows();

// The row of a code's absolute value; nullptr for an unassigned code.
const FormatRow* find_format(int type);

// The row of "UNDEFINED", which stands for every code without a row.
const FormatRow& undefined_format();

}  // namespace trov
