/*
 * Keeps two volume records, the incoming one read from global headers and the outgoing one that
 * describes this run. volhdr_init must run first to place the outgoing record and fill it from the
 * settings. For a global header, volhdr_global_start empties the incoming record, volhdr_record
 * stores one keyword at a time and volhdr_global_end prints the result; the first such header also
 * replaces the outgoing record. Strings live in a pool behind the fixed fields and are reached by
 * offset, with a flag bit telling whether each is set.
 */
#include "formats/volume/volhdr.h"

#include <cstring>
#include <ctime>
#include <string>

#include "base/archive_stats.h"
#include "base/messages.h"
#include "formats/header_types.h"
#include "formats/pax/xheader_values.h"

namespace trov {
namespace {

constexpr std::size_t STATIC_ROOM = 65536;  // as the FIFO's room
// Raw bytes rather than a VolumeHeader, because the pool runs on past its declared single byte to
// the end of the room.
alignas(VolumeHeader) char g_static_room[STATIC_ROOM];
alignas(VolumeHeader) char g_incoming_room[STATIC_ROOM];

VolumeHeader* g_out = reinterpret_cast<VolumeHeader*>(g_static_room);
std::size_t g_out_room = STATIC_ROOM;
VolumeHeader* g_in = reinterpret_cast<VolumeHeader*>(g_incoming_room);
// Set when the first global header ends, so that those of later volumes do not replace the
// outgoing record again.
bool g_taken_over = false;

// Bytes from the start of the pool to the end of the room. Any record other than the outgoing one
// is taken to have STATIC_ROOM bytes, so a plain VolumeHeader variable must not be given strings.
std::size_t pool_room(const VolumeHeader& v) {
    return (&v == g_out ? g_out_room : STATIC_ROOM) - offsetof(VolumeHeader, pool);
}

const char* const DUMPTYPES[] = {"none", "partial", "full"};

// Indexed by VolhdrString, so the order must follow the enum, as must TITLES in print_volhdr.
constexpr uint32_t STRING_BITS[VS_COUNT] = {VH_LABEL, VH_HOSTNAME, VH_FILESYS, VH_CWD, VH_DEVICE, VH_RELEASE};

// The old value is dropped first, so an empty or unreadable date leaves the field zero and its bit
// clear. Nanoseconds are cut to microseconds: 123456789 becomes 123456.
void date_field(uint32_t& flags, uint32_t bit, DumpDate& field, const char* kw, const char* v, std::size_t n) {
    field = DumpDate{};
    flags &= ~bit;
    FileTime t{};
    if (n == 0 || !xhdr_timespec(kw, v, n, &t)) return;
    field = DumpDate{t.sec, static_cast<int32_t>(t.nsec / 1000)};
    flags |= bit;
}

// The decimal records: the largest value each field takes.
struct NumberKeyword {
    const char* suffix;
    uint32_t bit;
    uint64_t max;
    void (*set)(VolumeHeader& v, uint64_t value);
};
// The limits on volno and blocksize keep their casts to int in range.
const NumberKeyword NUMBER_KEYWORDS[] = {
    {"dumplevel", VH_DUMPLEVEL, 1000, [](VolumeHeader& v, uint64_t x) { v.dumplevel = static_cast<int>(x); }},
    {"reflevel", VH_REFLEVEL, 1000, [](VolumeHeader& v, uint64_t x) { v.reflevel = static_cast<int>(x); }},
    {"volno", VH_VOLNO, 0x7FFFFFFF, [](VolumeHeader& v, uint64_t x) { v.volno = static_cast<int>(x); }},
    {"blockoff", VH_BLOCKOFF, UINT64_MAX, [](VolumeHeader& v, uint64_t x) { v.blockoff = x; }},
    {"blocksize", VH_BLOCKSIZE, 0x7FFFFFFF, [](VolumeHeader& v, uint64_t x) { v.blocksize = static_cast<int>(x); }},
    {"tapesize", VH_TAPESIZE, UINT64_MAX, [](VolumeHeader& v, uint64_t x) { v.tapesize = x; }},
};

bool keyword_is(const char* kw, std::size_t klen, const char* name) {
    return std::strlen(name) == klen && std::memcmp(kw, name, klen) == 0;
}

struct StringKeyword {
    const char* suffix;
    VolhdrString which;
};
const StringKeyword STRING_KEYWORDS[] = {{"label", VS_LABEL},   {"hostname", VS_HOSTNAME}, {"filesys", VS_FILESYS},
                                         {"cwd", VS_CWD},       {"device", VS_DEVICE}};

// Out of range or empty: 0 and unset (out of range also warned).
bool volhdr_number_record(VolumeHeader& v, const char* kw, const char* name, const char* value, std::size_t n) {
    if (std::strcmp(name, "dumpdate") == 0) date_field(v.flags, VH_DUMPDATE, v.dumpdate, kw, value, n);
    else if (std::strcmp(name, "refdate") == 0) date_field(v.flags, VH_REFDATE, v.refdate, kw, value, n);
    else {
        for (const NumberKeyword& k : NUMBER_KEYWORDS) {
            if (std::strcmp(name, k.suffix) != 0) continue;
            uint64_t x = 0;
            v.flags &= ~k.bit;
            // A rejected value still counts as handled; false is returned only for a name that is
            // not in the table.
            bool ok = n > 0 && xhdr_unsigned(kw, value, n, k.max, &x);
            k.set(v, ok ? x : 0);
            if (ok) v.flags |= k.bit;
            return true;
        }
        return false;
    }
    return true;
}

void print_date(FILE* out, const char* title, const DumpDate& d) {
    // The fraction is padded to six digits, so 10 seconds and 42 microseconds print as 10.000042.
    std::fprintf(out, "%s%lld.%6.6lld (%s)\n", title, static_cast<long long>(d.sec), static_cast<long long>(d.usec),
                 date_text(d.sec));
}

}  // namespace

void volhdr_clear(VolumeHeader& v) {
    // Clears through the first pool byte, which makes offset 0 an empty string. Older text further
    // on stays in memory, but no offset leads to it.
    std::memset(static_cast<void*>(&v), 0, offsetof(VolumeHeader, pool) + 1);
    v.pool_used = 1;  // offset 0 stays the empty string
    v.dumplevel = v.reflevel = -1;
}

void volhdr_init(void* room, std::size_t room_size, const char* release) {
    // A room with 1024 bytes or less for text is passed over, and the record stays where it was.
    if (room && room_size > offsetof(VolumeHeader, pool) + 1024) {
        g_out = static_cast<VolumeHeader*>(room);
        g_out_room = room_size;
    }
    VolumeHeader& v = *g_out;
    const Settings& s = settings();
    volhdr_clear(v);
    volhdr_clear(*g_in);
    volhdr_set_string(v, VS_RELEASE, release, std::strlen(release));
    v.archtype = s.archive.header_type;
    v.dumplevel = s.dumps.level;
    v.dumpdate = s.derived.dump_date;
    v.volno = 1;
    v.tapesize = s.archive.volume_size;
    v.blocksize = s.archive.blocking_factor;
    // Release, dumplevel, reflevel, dumpdate, volno, blockoff, blocksize and tapesize. This
    // assignment replaces the bit volhdr_set_string has just set, so the release bit has to be
    // part of the value.
    v.flags = 0xF720;
}

VolumeHeader& volhdr_outgoing() { return *g_out; }
VolumeHeader& volhdr_incoming() { return *g_in; }

const char* volhdr_string(const VolumeHeader& v, VolhdrString which) {
    return v.flags & STRING_BITS[which] ? v.pool + v.offsets[which] : "";
}

// The pool only grows; when a new value does not fit, the live strings are
// packed again first.
void volhdr_set_string(VolumeHeader& v, VolhdrString which, const char* value, std::size_t len) {
    // Cleared before the room is checked, so that packing drops the old value of this string
    // instead of keeping it. The new value must not point into this record's pool, since packing
    // moves the text there.
    v.flags &= ~STRING_BITS[which];
    v.offsets[which] = 0;
    if (!value) return;
    std::size_t room = pool_room(v);
    if (v.pool_used + len + 1 > room) {
        // Copied out first because the strings are written back in enum order, which need not be
        // their order in the pool; moving them in place could overwrite one not yet moved.
        std::string kept[VS_COUNT];
        bool set[VS_COUNT];
        for (int i = 0; i < VS_COUNT; i++) {
            set[i] = (v.flags & STRING_BITS[i]) != 0;
            if (set[i]) kept[i] = v.pool + v.offsets[i];
        }
        v.pool_used = 1;
        for (int i = 0; i < VS_COUNT; i++) {
            if (!set[i]) continue;
            std::memcpy(v.pool + v.pool_used, kept[i].c_str(), kept[i].size() + 1);
            v.offsets[i] = v.pool_used;
            v.pool_used += static_cast<uint32_t>(kept[i].size() + 1);
        }
        if (v.pool_used + len + 1 > room)
            fatal_code(-1, "Volume header data too large (%zu bytes of text, room for %zu).\n",
                       v.pool_used + len + 1, room);
    }
    // In an empty pool "host" goes to offset 1 and pool_used rises from 1 to 6, its NUL included.
    std::memcpy(v.pool + v.pool_used, value, len);
    v.pool[v.pool_used + len] = '\0';
    v.offsets[which] = v.pool_used;
    v.pool_used += static_cast<uint32_t>(len + 1);
    v.flags |= STRING_BITS[which];
}

const char* dumptype_name(int type) { return type >= 0 && type <= 2 ? DUMPTYPES[type] : "unknown"; }

int dumptype_by_name(const char* name) {
    for (int i = 0; i <= 2; i++)
        if (std::strcmp(name, DUMPTYPES[i]) == 0) return i;
    return -1;
}

const char* date_text(int64_t sec) {
    // Shared by all calls, so a caller that needs two dates at once must copy the first.
    static char text[64];
    if (sec == 0) return "the epoch";
    time_t t = static_cast<time_t>(sec);
    char buf[64];
    if (!ctime_r(&t, buf)) return "(unknown date)";
    // ctime_r ends its text with a newline after 24 characters; the precision cuts it off.
    std::snprintf(text, sizeof text, "%.24s", buf);
    return text;
}

void volhdr_global_start() { volhdr_clear(*g_in); }

void volhdr_global_end() {
    const Settings& s = settings();
    // Comes before the test below, so in verbose mode later global headers are printed too.
    if (s.diagnostics.verbose) print_volhdr(*g_in, s.derived.list_stream);
    if (g_taken_over) return;
    g_taken_over = true;
    VolumeHeader& out = *g_out;
    const VolumeHeader& in = *g_in;
    std::string strings[VS_COUNT];
    for (int i = 0; i < VS_COUNT; i++) strings[i] = volhdr_string(in, static_cast<VolhdrString>(i));
    uint32_t flags = in.flags;
    volhdr_clear(out);
    // Copies the fixed fields only. The offsets stay zero and the strings are added one by one,
    // since the two rooms can differ in size.
    std::memcpy(static_cast<void*>(&out), &in, offsetof(VolumeHeader, offsets));
    // The copied flags would call strings set that have no offset yet, and packing would then keep
    // them as empty ones. The full set is put back after the loop.
    out.flags = 0;
    for (int i = 0; i < VS_COUNT; i++)
        if (flags & STRING_BITS[i])
            volhdr_set_string(out, static_cast<VolhdrString>(i), strings[i].data(), strings[i].size());
    out.flags = flags | VH_TAKEN_OVER;
    if ((in.flags & VH_VOLNO) && in.volno > 1) archive_stats().volume_number = in.volno;
}

void volhdr_label_seen(const FileInfo& info) {
    VolumeHeader& out = *g_out;
    // The first label with a non-zero time wins. Once a global header has been taken over, labels
    // no longer count.
    if (g_taken_over || out.label_time != 0) return;
    out.label_time = info.f_mtime.sec;
}

bool volhdr_record(const char* kw, std::size_t klen, const char* value, std::size_t n) {
    VolumeHeader& v = *g_in;
    if (keyword_is(kw, klen, "VELKOR.release")) {
        std::string local(n + 1, '\0');
        std::size_t len = 0;
        xhdr_local_text(kw, value, n, false, local.data(), &len);
        volhdr_set_string(v, VS_RELEASE, n ? local.data() : nullptr, len);
        return true;
    }
    if (keyword_is(kw, klen, "VELKOR.archtype")) {
        v.flags &= ~VH_ARCHTYPE;
        v.archtype = 0;
        if (n == 0) return true;
        int type = hdrtype_by_name(value);
        // An unknown name is kept as -1 with its bit set, so that printing shows "unknown", while
        // 0 means no record and prints nothing.
        v.archtype = type > 0 ? type : -1;
        v.flags |= VH_ARCHTYPE;
        return true;
    }
    // Every keyword that gets here must start with those 14 bytes, as the length is not checked:
    // "VELKOR.volhdr.volno" has 19 and leaves "volno".
    std::string name(kw + 14, klen - 14);  // after "VELKOR.volhdr."
    for (const StringKeyword& k : STRING_KEYWORDS) {
        if (name != k.suffix) continue;
        volhdr_set_string(v, k.which, n ? value : nullptr, n);
        return true;
    }
    if (name == "dumptype") {
        v.flags &= ~VH_DUMPTYPE;
        v.dumptype = 0;
        if (n == 0) return true;
        // Compared with strcmp, so the value must end in a NUL. An unknown type is warned about,
        // left unset and still reported as handled.
        int type = dumptype_by_name(value);
        if (type < 0) {
            warn_code(-1, "Unknown dump type '%s'\n", value);
            return true;
        }
        v.dumptype = type;
        v.flags |= VH_DUMPTYPE;
        return true;
    }
    return volhdr_number_record(v, std::string(kw, klen).c_str(), name.c_str(), value, n);
}

void print_volhdr(const VolumeHeader& v, FILE* out) {
    static const char* const TITLES[VS_COUNT] = {"Label       ", "Host name   ", "File system ",
                                                 "Working dir ", "Device      ", "Release     "};
    for (int i = 0; i < VS_COUNT; i++)
        if (v.flags & STRING_BITS[i])
            std::fprintf(out, "%s%s\n", TITLES[i], volhdr_string(v, static_cast<VolhdrString>(i)));
    // Tests the value instead of VH_ARCHTYPE, because volhdr_init fills archtype without setting
    // that bit.
    if (v.archtype != 0)
        std::fprintf(out, "Archtype    %s\n", v.archtype > 0 ? header_type_name(v.archtype) : "unknown");
    if (v.flags & VH_DUMPTYPE) std::fprintf(out, "Dumptype    %s\n", dumptype_name(v.dumptype));
    if (v.flags & VH_DUMPLEVEL) std::fprintf(out, "Dumplevel   %d\n", v.dumplevel);
    if (v.flags & VH_REFLEVEL) std::fprintf(out, "Reflevel    %d\n", v.reflevel);
    if (v.flags & VH_DUMPDATE) print_date(out, "Dumpdate    ", v.dumpdate);
    if (v.flags & VH_REFDATE) print_date(out, "Refdate     ", v.refdate);
    if (v.flags & VH_VOLNO) std::fprintf(out, "Volno       %d\n", v.volno);
    if (v.flags & VH_BLOCKOFF) std::fprintf(out, "Blockoff    %llu\n", static_cast<unsigned long long>(v.blockoff));
    if (v.flags & VH_BLOCKSIZE) std::fprintf(out, "Blocksize   %d\n", v.blocksize);
    if (v.flags & VH_TAPESIZE) std::fprintf(out, "Tapesize    %llu\n", static_cast<unsigned long long>(v.tapesize));
}

uint64_t announced_volume_size() {
    const VolumeHeader& v = *g_out;
    // volhdr_init sets VH_TAPESIZE for the configured size as well, so only VH_TAKEN_OVER shows
    // that the size came from an archive.
    return (v.flags & VH_TAKEN_OVER) && (v.flags & VH_TAPESIZE) ? v.tapesize : 0;
}

}  // namespace trov
