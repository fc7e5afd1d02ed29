// The transfer statistics line, the problem summary and the report that
// exits through exit_with_report print.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "base/archive_stats.h"
#include "base/messages.h"
#include "base/settings.h"
#include "io/buffer.h"
#include "io/buffer_state.h"

namespace trov {
namespace {

const char OVERWRITTEN[] = "The buffer has been overwritten, please contact the author.\n";

bool guard_intact() {
    const char* g = buffer_state().guard;
    return !g || ((g[0] == 'U' || g[0] == ' ') && g[1] == 'U');
}

struct Totals {
    long long records, partial, bytes, kb;
    int hundredths;
};

Totals totals(int64_t records, int64_t partial) {
    Totals t;
    t.records = records;
    t.partial = partial;
    t.bytes = static_cast<long long>(archive_stats().record_size) * records + partial;
    t.kb = t.bytes / 1024;
    t.hundredths = static_cast<int>((t.bytes % 1024) * 1024 / 10485);
    return t;
}

bool has_earlier_volumes() {
    const ArchiveStats& st = archive_stats();
    return st.previous_records != 0 || st.previous_partial_bytes != 0;
}

// Milliseconds and rate of the -time line.
void elapsed(const timeval& start, const timeval& stop, long long kb, int* sec, int* msec,
             long long* rate) {
    long long s = stop.tv_sec - start.tv_sec;
    long long us = stop.tv_usec - start.tv_usec;
    if (us < 0) {
        s--;
        us += 1000000;
    }
    long long ms = s * 1000 + us / 1000;
    if (ms < 1) ms = 1;
    *sec = static_cast<int>(s);
    *msec = static_cast<int>(us / 1000);
    *rate = kb * 1000 / ms;
}

// Fixed-size text for the signal-safe path.
struct Text {
    char buf[1024];
    size_t len = 0;
    void add(const char* s) {
        while (*s && len < sizeof buf) buf[len++] = *s++;
    }
    void num(long long v, size_t width = 0) {
        char digits[24];
        size_t first = sizeof digits;
        unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do digits[--first] = static_cast<char>('0' + u % 10);
        while ((u /= 10) != 0 && first > 1);
        while (sizeof digits - first < width && first > 1) digits[--first] = '0';
        if (v < 0) digits[--first] = '-';
        for (size_t i = first; i < sizeof digits && len < sizeof buf; i++) buf[len++] = digits[i];
    }
    void line_start() {
        add(program_name());
        add(": ");
    }
    void totals_line(const char* lead, const Totals& t) {
        line_start();
        add(lead);
        num(t.records);
        add(" blocks + ");
        num(t.partial);
        add(" bytes (total of ");
        num(t.bytes);
        add(" bytes = ");
        num(t.kb);
        add(".");
        num(t.hundredths, 2);
        add("k).\n");
    }
};

}  // namespace

void print_statistics_as(bool main_process) {
    BufferState& s = buffer_state();
    const Settings& set = settings();
    const ArchiveStats& st = archive_stats();
    if (!guard_intact()) warn_code(-1, "%s", OVERWRITTEN);
    if (set.diagnostics.no_statistics || (s.fifo_child && !main_process)) return;
    if (set.diagnostics.time && ::gettimeofday(&s.stop_time, nullptr) < 0) fatal_code(-1, "Cannot get stoptime\n");
    if (set.fifo.fifostats && buffer_hooks().print_fifo_statistics) buffer_hooks().print_fifo_statistics();
    Totals t = totals(st.records, st.partial_bytes);
    warn_code(-1, "%lld blocks + %lld bytes (total of %lld bytes = %lld.%02dk).\n", t.records,
              t.partial, t.bytes, t.kb, t.hundredths);
    if (has_earlier_volumes()) {
        t = totals(st.records + st.previous_records, st.partial_bytes + st.previous_partial_bytes);
        warn_code(-1, "Total %lld blocks + %lld bytes (total of %lld bytes = %lld.%02dk).\n",
                  t.records, t.partial, t.bytes, t.kb, t.hundredths);
    }
    if (set.diagnostics.time) {
        int sec, msec;
        long long rate;
        elapsed(s.start_time, s.stop_time, t.kb, &sec, &msec, &rate);
        warn_code(-1, "Total time %d.%03dsec (%lld kBytes/sec)\n", sec, msec, rate);
    }
}

void print_statistics() { print_statistics_as(false); }

void print_statistics_async() {
    const BufferState& s = buffer_state();
    const Settings& set = settings();
    const ArchiveStats& st = archive_stats();
    Text out;
    if (!guard_intact()) {
        out.line_start();
        out.add(OVERWRITTEN);
    }
    if (!set.diagnostics.no_statistics && !s.fifo_child) {
        Totals t = totals(st.records, st.partial_bytes);
        out.totals_line("", t);
        if (has_earlier_volumes()) {
            t = totals(st.records + st.previous_records, st.partial_bytes + st.previous_partial_bytes);
            out.totals_line("Total ", t);
        }
        struct timespec now;
        if (set.diagnostics.time && ::clock_gettime(CLOCK_REALTIME, &now) == 0) {
            timeval stop{now.tv_sec, static_cast<suseconds_t>(now.tv_nsec / 1000)};
            int sec, msec;
            long long rate;
            elapsed(s.start_time, stop, t.kb, &sec, &msec, &rate);
            out.line_start();
            out.add("Total time ");
            out.num(sec);
            out.add(".");
            out.num(msec, 3);
            out.add("sec (");
            out.num(rate);
            out.add(" kBytes/sec)\n");
        }
    }
    if (out.len == 0) return;
    int saved = errno;
    ssize_t n = ::write(STDERR_FILENO, out.buf, out.len);
    (void)n;
    errno = saved;
}

int problem_summary() {
    const ArchiveStats& st = archive_stats();
    int c[PROBLEM_COUNT];
    bool any = false;
    for (int i = 0; i < PROBLEM_COUNT; i++) {
        c[i] = st.problems[i].load(std::memory_order_relaxed);
        any = any || c[i] != 0;
    }
    if (!any) return 0;
    const Settings& set = settings();
    if (set.diagnostics.nowarn || set.diagnostics.no_statistics || buffer_state().fifo_child) return 1;
    auto n = [&c](Problem p) { return c[static_cast<int>(p)]; };
    warn_code(-1, "The following problems occurred during archive processing:\n");
    warn_code(-1, "Cannot: stat %d, open %d, read/write %d. Size changed %d.\n", n(Problem::stat),
              n(Problem::open), n(Problem::read_write), n(Problem::size_changed));
    warn_code(-1, "Missing links %d, Name too long %d, File too big %d, Not dumped %d.\n",
              n(Problem::missing_links), n(Problem::name_too_long), n(Problem::file_too_big),
              n(Problem::not_dumped));
    if (n(Problem::time_set) || n(Problem::mode_set))
        warn_code(-1, "Cannot set: time %d, modes %d.\n", n(Problem::time_set), n(Problem::mode_set));
    if (n(Problem::security_path) || n(Problem::security_link))
        warn_code(-1, "Skipped for security reason: path name %d, link name %d.\n",
                  n(Problem::security_path), n(Problem::security_link));
    if (n(Problem::same_file)) warn_code(-1, "Skipped same file %d.\n", n(Problem::same_file));
    if (n(Problem::acl_read) || n(Problem::acl_set) || n(Problem::bad_acl))
        warn_code(-1, "Cannot get ACL: %d set ACL: %d. Bad ACL %d.\n", n(Problem::acl_read),
                  n(Problem::acl_set), n(Problem::bad_acl));
    if (n(Problem::xattr_read) || n(Problem::xattr_set))
        warn_code(-1, "Cannot get xattr: %d set xattr: %d.\n", n(Problem::xattr_read),
                  n(Problem::xattr_set));
    return 1;
}

void print_interrupted_note() {
    const Settings& set = settings();
    if (set.diagnostics.nowarn || set.diagnostics.no_statistics || buffer_state().fifo_child) return;
    warn_code(-1, "Interrupted: not every file was archived.\n");
}

namespace {
// A run that ends early still says what it moved and what went wrong.
void report_at_exit(int, void*) {
    print_statistics();
    problem_summary();
}
}  // namespace

void register_exit_report() {
    static bool registered = false;
    if (registered) return;
    registered = add_report_handler(report_at_exit, nullptr) == 0;
}

}  // namespace trov
