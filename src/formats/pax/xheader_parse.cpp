// Applying the records of an extended header.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "base/messages.h"
#include "formats/header_types.h"
#include "formats/pax/xheader_internal.h"

namespace trov {
namespace {

XhdrParse g_state;

// Unknown keywords already reported; bounded so that a hostile archive
// cannot grow it without end (later ones are then reported each time).
constexpr std::size_t REPORTED_MAX = 4096;
std::unordered_set<std::string>& reported() {
    static std::unordered_set<std::string> set;
    return set;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

long long blocks() { return static_cast<long long>(xhdr_parse_state().position); }

// One record at p: its length and the position of its '='. Returns false
// with the message (when `loud`) for a malformed record.
bool split_record(const char* p, const char* end, std::size_t* length, const char** eq, bool loud) {
    // Reads *p without a bounds check, so callers must make sure that p < end.
    if (!is_digit(*p)) {
        if (loud) warn_code(-1, "Syntax error in extended header: non digit in len at %lld.\n", blocks());
        return false;
    }
    std::size_t avail = static_cast<std::size_t>(end - p);
    std::size_t len = 0;
    const char* q = p;
    for (; q < end && is_digit(*q); q++) {
        // Once len is over what is left in the buffer it stops growing. An endless row of digits
        // thus cannot wrap around to a plausible length, and the record is refused further down.
        if (len <= avail) len = len * 10 + static_cast<std::size_t>(*q - '0');
    }
    if (q >= end || *q != ' ') {
        if (loud) warn_code(-1, "Syntax error in extended header: missing ' ' at %lld.\n", blocks());
        return false;
    }
    const char* kw = q + 1;
    // The '=' is looked for within the record and the buffer only. In "5 path=x" the stated length
    // ends before the '=', so the record is malformed.
    const char* limit = p + std::min(avail, len);
    const char* e = kw < limit ? static_cast<const char*>(std::memchr(kw, '=', static_cast<std::size_t>(limit - kw)))
                               : nullptr;
    if (!e || len < static_cast<std::size_t>(e + 1 - p)) {
        if (loud) warn_code(-1, "Syntax error in extended header: missing '=' at %lld.\n", blocks());
        return false;
    }
    // The length counts the whole record, its own digits and the newline included: "12 path=abc"
    // with its newline is 12 bytes. As an '=' was found inside it, len is not 0 here and len - 1
    // is a valid index.
    if (len > avail || p[len - 1] != '\n') {
        if (loud) warn_code(-1, "Syntax error in extended header: missing '\\n' at %lld.\n", blocks());
        return false;
    }
    *length = len;
    *eq = e;
    return true;
}

bool has_binary_charset(const char* p, const char* end) {
    std::size_t len;
    const char* eq;
    // Runs silently and stops at the first malformed record; parse_xhdr meets the same record
    // later and reports it.
    while (p < end && split_record(p, end, &len, &eq, false)) {
        const char* kw = static_cast<const char*>(std::memchr(p, ' ', len)) + 1;
        const char* value = eq + 1;
        std::size_t vlen = static_cast<std::size_t>(p + len - 1 - value);
        if (eq - kw == 10 && std::memcmp(kw, "hdrcharset", 10) == 0)
            return vlen == 6 && std::memcmp(value, "BINARY", 6) == 0;
        p += len;
    }
    return false;
}

}  // namespace

void xhdr_report_unknown(const char* keyword) {
    std::unordered_set<std::string>& set = reported();
    if (set.count(keyword)) return;
    if (set.size() < REPORTED_MAX) set.insert(keyword);
    warn_code(-1, "Unknown extended header keyword '%s' ignored at %lld.\n", keyword, blocks());
}

XhdrParse& xhdr_parse_state() { return g_state; }

bool parse_xhdr(FileInfo& info, char* start, char* end) {
    bool saved_binary = g_state.binary;
    // Looked up before any record is applied, because a path may stand ahead of the hdrcharset
    // record that says how to read it.
    g_state.header_binary = has_binary_charset(start, end);
    // A binary setting already in force stays in force. What this header adds ends with it, as the
    // old value is put back at the end, while header_binary keeps the finding for the caller.
    g_state.binary = saved_binary || g_state.header_binary;
    bool ok = true;
    char* p = start;
    while (p < end) {
        std::size_t len;
        const char* eq;
        // After a malformed record the start of the next one is unknown, so parsing ends here.
        // Records applied before it keep their effect.
        if (!split_record(p, end, &len, &eq, true)) {
            ok = false;
            break;
        }
        char* kw = static_cast<char*>(std::memchr(p, ' ', len)) + 1;
        char* value = const_cast<char*>(eq) + 1;
        std::size_t klen = static_cast<std::size_t>(eq - kw);
        std::size_t vlen = static_cast<std::size_t>(p + len - 1 - value);
        // Keyword and value end with a NUL while they are applied.
        kw[klen] = '\0';
        value[vlen] = '\0';
        const XhdrKeyword* k = xhdr_find_keyword(kw, klen);
        if (k) k->handler(info, kw, klen, value, vlen);
        else xhdr_report_unknown(kw);
        // Puts the two delimiters back, so the caller's buffer is the same after the call as
        // before and can be scanned again.
        kw[klen] = '=';
        value[vlen] = '\n';
        p += len;
    }
    g_state.binary = saved_binary;
    return ok;
}

int xhdr_archtype() { return g_state.archtype; }
void xhdr_clear_archtype() { g_state.archtype = 0; }

// Looks for the archive type without applying records: neither the buffer nor the parse state
// changes. Returns 0 when there is no such record before the end or the first malformed one, and
// -1 for a name that is not known.
int xhdr_find_archtype(const char* start, const char* end) {
    std::size_t len;
    const char* eq;
    const char* p = start;
    while (p < end && split_record(p, end, &len, &eq, false)) {
        const char* kw = static_cast<const char*>(std::memchr(p, ' ', len)) + 1;
        if (eq - kw == 15 && std::memcmp(kw, "VELKOR.archtype", 15) == 0) {
            // Copied because the value in the buffer ends with a newline, whereas hdrtype_by_name
            // takes a C string.
            std::string name(eq + 1, p + len - 1);
            int type = hdrtype_by_name(name.c_str());
            return type > 0 ? type : -1;
        }
        p += len;
    }
    return 0;
}

void xhdr_forget_reported() { reported().clear(); }

}  // namespace trov
