/*
 * Fits member names into tar headers on writing and takes over-long names from their records on
 * reading. On writing, name_to_tcb tries the name field, then the prefix split, then a flag in the
 * FileInfo asking for a path or long-name record; force_longname later undoes a split and sets
 * that flag. On reading, read_longname loads one record's data into the FileInfo, then fetches the
 * following header into the same TCB. The limits come from props(), so the format must be chosen
 * first.
 */
#include "formats/tar/longnames.h"

#include <algorithm>
#include <cstring>

#include "base/archive_stats.h"
#include "base/errctl.h"
#include "base/messages.h"
#include "base/settings.h"
#include "formats/filetypes.h"
#include "formats/numbers.h"
#include "formats/props.h"

namespace trov {
namespace {

// Writes no terminating NUL: the cleared header supplies it, and a name that fills the field has
// none.
void store_name(char* field, const char* name, std::size_t len, int slash) {
    std::memcpy(field, name, len);
    if (slash) field[len] = '/';
}

void cannot_split(const char* name) {
    report_problem(ErrorCondition::NAMETOOLONG, name, -1, "%s: Name too long (cannot split)\n", name);
}

}  // namespace

void name_too_long(const char* name, std::size_t len, int limit) {
    report_problem(ErrorCondition::NAMETOOLONG, name, -1, "%s: Name too long (%d > %d chars)\n", name,
                   static_cast<int>(len), limit);
}

// Example with pr_maxprefix 155, pr_maxsname 100 and a 200-byte name without added slash: lowest
// is 200 - 100 - 1 = 99 and highest is 155. A '/' at 99 leaves exactly 100 bytes for the name
// field. The scan runs downwards, so the longest possible prefix wins.
int split_name(const char* name, std::size_t len, int slash) {
    const Props& p = props();
    bool long_records = p.pr_nflags & PR_LONG_NAMES;
    long total = static_cast<long>(len) + slash;
    long most = p.pr_maxprefix + p.pr_maxsname + 1;
    if (total > most) {
        // With long-name support a failed split is no error: name_to_tcb goes on to the record, so
        // nothing is reported here or below.
        if (!long_records) name_too_long(name, static_cast<std::size_t>(total), static_cast<int>(most));
        return -1;
    }
    // An empty prefix would lose a leading '/': position 0 is no split.
    long lowest = std::max<long>(total - p.pr_maxsname - 1, 1);
    long highest = std::min<long>(p.pr_maxprefix, static_cast<long>(len) - 1);
    for (long i = highest; i >= lowest; i--)
        if (name[i] == '/') return static_cast<int>(i);
    if (!long_records) cannot_split(name);
    return -1;
}

bool name_to_tcb(FileInfo& info, TCB& tcb) {
    const Props& p = props();
    std::size_t len = info.f_namelen;
    const char* name = info.f_name;
    // A zero length would make name[len - 1] below read before the buffer.
    if (len == 0) raise_condition("name_to_tcb: namelen");
    if (len > static_cast<std::size_t>(p.pr_maxnamelen)) {
        name_too_long(name, len, p.pr_maxnamelen);
        return false;
    }
    if (p.pr_flags & PR_CPIO) return true;
    // The slash is counted before any fit test: a 100-byte directory name needs 101 bytes and
    // misses a 100-byte field.
    int slash = info.f_filetype == F_DIR && !settings().creation.no_dirslash && name[len - 1] != '/' ? 1 : 0;
    std::size_t total = len + static_cast<std::size_t>(slash);
    if (total <= static_cast<std::size_t>(p.pr_maxsname)) {
        store_name(tcb.v7.t_name, name, len, slash);
        return true;
    }
    // The earlier test saw the name alone; the added slash can still push it past the limit.
    if (total > static_cast<std::size_t>(p.pr_maxnamelen)) {
        name_too_long(name, total, p.pr_maxnamelen);
        return false;
    }
    if (p.pr_nflags & PR_PREFIX) {
        int pos = split_name(name, len, slash);
        if (pos >= 0) {
            std::size_t at = static_cast<std::size_t>(pos);
            // The '/' at the split goes into neither field; it is implied between prefix and name.
            store_name(tcb.v7.t_name, name + at + 1, len - at - 1, slash);
            std::memcpy(tcb.ustar.t_prefix, name, at);
            info.f_flags |= F_SPLIT_NAME;
            return true;
        }
    }
    if (p.pr_nflags & PR_LONG_NAMES) {
        if (p.pr_flags & PR_XHDR) info.f_xflags |= XF_PATH;
        else info.f_flags |= F_LONGNAME;
        if (slash) info.f_flags |= F_ADDSLASH;
        // Here total exceeds pr_maxsname, so len is at least pr_maxsname and the copy stays inside
        // the name. The header keeps only this start of it.
        std::memcpy(tcb.v7.t_name, name, static_cast<std::size_t>(p.pr_maxsname));
        return true;
    }
    // With PR_PREFIX, split_name has already reported the failure.
    if (!(p.pr_nflags & PR_PREFIX)) name_too_long(name, total, p.pr_maxnamelen);
    return false;
}

void force_longname(TCB& tcb, FileInfo& info) {
    const Props& p = props();
    // The name field holds only the part after the split, so it is cleared before the start of the
    // whole name goes in; otherwise old bytes could remain behind a shorter one.
    std::memset(tcb.v7.t_name, 0, sizeof tcb.v7.t_name);
    std::memset(tcb.ustar.t_prefix, 0, static_cast<std::size_t>(p.pr_maxprefix));
    info.f_flags &= ~F_SPLIT_NAME;
    if (p.pr_flags & PR_XHDR) info.f_xflags |= XF_PATH;
    else info.f_flags |= F_LONGNAME;
    std::size_t n = std::min<std::size_t>(info.f_namelen, static_cast<std::size_t>(p.pr_maxsname));
    std::memcpy(tcb.v7.t_name, info.f_name, n);
}

bool read_longname_data(const TCB& tcb, FileInfo& info, const CodecContext& ctx) {
    int64_t size = static_cast<int64_t>(field_to_ullong(tcb.v7.t_size, sizeof tcb.v7.t_size));
    info.f_size = info.f_rsize = size;
    bool link = tcb.v7.t_typeflag == 'K';
    // The data is the name and a NUL: less than two bytes names nothing.
    if (size < 2) {
        count_problem(Problem::name_too_long);
        warn_code(-1, "Long name too long (%lld) ignored.\n", static_cast<long long>(size));
        return size <= 0 || ctx.skip_data(ctx.self, size);
    }
    // The header's own field holds only the start of a name too long to
    // hold: the member must not be made or listed under it (counted then).
    if (size > static_cast<int64_t>(MAX_NAME_LEN)) {
        warn_code(-1, "Long name too long (%lld) ignored.\n", static_cast<long long>(size));
        info.f_flags |= link ? F_BAD_LINKNAME : F_BAD_NAME;
        return ctx.skip_data(ctx.self, size);
    }
    // The extended header's name wins, but the data must still be skipped so that the next read
    // starts at a header.
    if (info.f_xflags & (link ? XF_LINKPATH : XF_PATH)) return ctx.skip_data(ctx.self, size);
    char* buf = link ? info.f_lname : info.f_name;
    if (!ctx.read_data(ctx.self, buf, size)) return false;
    // With size at most MAX_NAME_LEN, both name buffers need room for MAX_NAME_LEN + 1 bytes.
    buf[size] = '\0';
    // The size counts the NUL: a record of 101 bytes gives a name of length 100. An earlier NUL
    // ends the name there.
    auto len = static_cast<uint32_t>(strnlen(buf, static_cast<std::size_t>(size)));
    if (link) {
        info.f_lnamelen = len;
        info.f_flags |= F_LONGLINK;
    } else {
        info.f_namelen = len;
        info.f_flags |= F_LONGNAME;
    }
    return true;
}

// On success tcb no longer holds the 'L' or 'K' header but the one after it, while the name stays
// in info.
int read_longname(TCB& tcb, FileInfo& info, const CodecContext& ctx) {
    if (!read_longname_data(tcb, info, ctx)) return -1;
    return ctx.next_header(ctx.self, tcb) < 0 ? -1 : 0;
}

}  // namespace trov
