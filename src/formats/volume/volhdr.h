// Volume headers: what an archive volume says about itself (label, host,
// dump, volume number, place in the stream). The outgoing record describes
// what this run writes; with the FIFO it lives in the shared segment, so the
// tape side writes and checks volumes with the values the other side set.
// The incoming record is filled from the archive's global headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/settings.h"
#include "formats/fileinfo.h"

namespace trov {

// flags: which fields are set.
constexpr uint32_t VH_LABEL = 0x1;
constexpr uint32_t VH_HOSTNAME = 0x2;
constexpr uint32_t VH_FILESYS = 0x4;
constexpr uint32_t VH_CWD = 0x8;
constexpr uint32_t VH_DEVICE = 0x10;
constexpr uint32_t VH_RELEASE = 0x20;
constexpr uint32_t VH_ARCHTYPE = 0x40;
constexpr uint32_t VH_DUMPTYPE = 0x80;
constexpr uint32_t VH_DUMPLEVEL = 0x100;
constexpr uint32_t VH_REFLEVEL = 0x200;
constexpr uint32_t VH_DUMPDATE = 0x400;
constexpr uint32_t VH_REFDATE = 0x800;
constexpr uint32_t VH_VOLNO = 0x1000;
constexpr uint32_t VH_BLOCKOFF = 0x2000;
constexpr uint32_t VH_BLOCKSIZE = 0x4000;
constexpr uint32_t VH_TAPESIZE = 0x8000;
constexpr uint32_t VH_TAKEN_OVER = 0x10000000;  // the outgoing record came from an archive

enum VolhdrString { VS_LABEL, VS_HOSTNAME, VS_FILESYS, VS_CWD, VS_DEVICE, VS_RELEASE, VS_COUNT };

constexpr int DT_NONE = 0, DT_PARTIAL = 1, DT_FULL = 2;

// Plain data without pointers, so that it can sit in shared memory: the
// strings are NUL-terminated pieces of `pool`, found by offset.
struct VolumeHeader {
    uint32_t flags;
    int archtype;
    int dumptype;
    int dumplevel;
    int reflevel;
    DumpDate dumpdate;
    DumpDate refdate;
    int volno;
    uint64_t tapesize;
    uint64_t blockoff;
    int blocksize;
    int64_t label_time;  // reading, no global records: the first label member's time, 0 none
    uint32_t offsets[VS_COUNT];  // 0: not set (offset 0 of the pool is an empty string)
    uint32_t pool_used;
    char pool[1];  // the rest of the room
};

// The outgoing record, placed in `room` (the FIFO's volume data) when
// given, else in static memory; filled from the settings as a run starts.
void volhdr_init(void* room, std::size_t room_size, const char* release);
VolumeHeader& volhdr_outgoing();
// The record of the global header read last.
VolumeHeader& volhdr_incoming();

// A string of a record; "" when unset.
const char* volhdr_string(const VolumeHeader& v, VolhdrString which);
// Sets (or with a null value clears) a string and its flag bit.
void volhdr_set_string(VolumeHeader& v, VolhdrString which, const char* value, std::size_t len);
// Empties a record (the FIFO room keeps its size).
void volhdr_clear(VolumeHeader& v);

const char* dumptype_name(int type);
int dumptype_by_name(const char* name);

// "the epoch" for 0 seconds, else the 24 characters of the local-time text.
const char* date_text(int64_t sec);

// The seams of the extended-header reader (formats/pax XhdrHooks).
void volhdr_global_start();
void volhdr_global_end();
bool volhdr_record(const char* keyword, std::size_t klen, const char* value, std::size_t vlen);

// A record, one line per field present, to `out`.
void print_volhdr(const VolumeHeader& v, FILE* out);

// Appends the records of the outgoing record (with this label) to the
// extended-header buffer and marks a global header pending, where the
// format carries them.
void volhdr_records(const char* label);
// The first volume's 'V' member: name, times and type; false when the
// format has none.
bool volhdr_member(FileInfo& info, const char* label);
// The header of the part of a file that continues on a new volume.
void contheader_member(FileInfo& info, int64_t real_size, int64_t offset);

// Reading: a label member. In sets without global volume records the
// first one names the set by its time, which later volumes repeat.
void volhdr_label_seen(const FileInfo& info);

// The first block of a continuation volume: false refuses the volume;
// skip_blocks counts its volume and continuation headers.
bool check_volume(const char* block, int64_t available, int volume, int64_t* skip_blocks);
// The size this volume announced, in blocks (0: none).
uint64_t announced_volume_size();

}  // namespace trov
