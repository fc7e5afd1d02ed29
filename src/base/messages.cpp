/*
 * Builds messages in memory, writes them to standard error, and ends the process after running the
 * registered exit handlers. Warnings and fatal errors pass through compose(), which puts the
 * program name and the system's error text in front. Fatal ones go on to leave(), which runs the
 * handlers before exiting. Formatting scans the conversions itself, so that one format can be
 * nested in another and control characters in strings can be made visible on a terminal. The
 * program name, handler list and message hook are shared by the whole process.
 */
#include "base/messages.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/visible.h"

namespace trov {
namespace {

int g_argc = 0;
char** g_argv = nullptr;
char g_name_buf[32];
char* g_name_alloc = nullptr;
const char* g_name = nullptr;
// Takes precedence over g_name in program_name().
const char* g_override = nullptr;

// A report_only node is called only when the exit asks for a report, but it is unlinked either
// way.
struct HandlerNode {
    HandlerNode* next;
    ExitHandler fn;
    void* arg;
    bool report_only;
};
HandlerNode* g_handlers = nullptr;
MessageHook g_message_hook = nullptr;

void run_message_hook() {
    if (MessageHook hook = g_message_hook) {
        // The hook may change errno, so the value from before the call is put back.
        int saved = errno;
        hook();
        errno = saved;
    }
}

const char* copy_name(const char* src) {
    size_t len = std::strlen(src);
    if (len + 1 <= sizeof g_name_buf) {
        std::memcpy(g_name_buf, src, len + 1);
        return g_name_buf;
    }
    // Frees the previous long name, so a pointer returned for it earlier is no longer valid. Names
    // of up to 31 characters use the fixed buffer.
    std::free(g_name_alloc);
    g_name_alloc = static_cast<char*>(std::malloc(len + 1));
    if (!g_name_alloc) return "?";
    std::memcpy(g_name_alloc, src, len + 1);
    return g_name_alloc;
}

// Names and other texts in messages may come from a hostile archive: on a
// terminal their control characters are shown, not sent. Only messages;
// texts formatted for files are left as they are.
thread_local bool g_for_terminal = false;

bool stderr_is_terminal() {
    // Asked once, at the first message; redirecting descriptor 2 later does not change the answer.
    static const bool terminal = isatty(2) == 1;
    return terminal;
}

// Limits the terminal setting to one scope. The saved member is initialized before the constructor
// body changes the flag, so nested uses restore the right value.
struct ForStderr {
    bool saved = g_for_terminal;
    ForStderr() { g_for_terminal = stderr_is_terminal(); }
    ~ForStderr() { g_for_terminal = saved; }
};

// Formats one conversion (without %r) through snprintf, pulling the argument
// whose type the length modifier and conversion name.
void format_one(std::string& out, const char* conversion, size_t convlen, va_list* ap) {
    char fmt[64];
    if (convlen >= sizeof fmt) convlen = sizeof fmt - 1;
    std::memcpy(fmt, conversion, convlen);
    fmt[convlen] = 0;
    char conv = fmt[convlen - 1];
    // Star width and precision arguments come first.
    int stars[2];
    // Star arguments are pulled before the value, in printf's own order: %-*.*f takes two ints and
    // then the double.
    int nstars = 0;
    for (size_t i = 1; i + 1 < convlen; i++)
        if (fmt[i] == '*' && nstars < 2) stars[nstars++] = va_arg(*ap, int);
    const char* lenmod = fmt + 1;
    while (*lenmod && std::strchr("-+ #0123456789.*'", *lenmod)) lenmod++;
    // What remains between the precision and the conversion letter is the length modifier:
    // %-8.3lld leaves ll.
    std::string_view mod(lenmod, fmt + convlen - 1 - lenmod);
    char buf[512];
    int n = 0;
    // Generic because snprintf must get the value in exactly the type the conversion names.
    auto emit = [&](auto value) {
        if (nstars == 0) n = std::snprintf(buf, sizeof buf, fmt, value);
        else if (nstars == 1) n = std::snprintf(buf, sizeof buf, fmt, stars[0], value);
        else n = std::snprintf(buf, sizeof buf, fmt, stars[0], stars[1], value);
        if (n < 0) return;
        if (static_cast<size_t>(n) < sizeof buf) {
            out.append(buf, n);
            return;
        }
        // snprintf returns the full length even when the text was cut, so the second attempt has
        // exactly the room it needs.
        std::string big(n + 1, '\0');
        if (nstars == 0) std::snprintf(big.data(), n + 1, fmt, value);
        else if (nstars == 1) std::snprintf(big.data(), n + 1, fmt, stars[0], value);
        else std::snprintf(big.data(), n + 1, fmt, stars[0], stars[1], value);
        out.append(big.data(), n);
    };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    switch (conv) {
    // Types smaller than int arrive promoted to int, so h and hh need no case of their own.
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
        if (mod == "ll" || mod == "q") emit(va_arg(*ap, long long));
        else if (mod == "l") emit(va_arg(*ap, long));
        else if (mod == "z") emit(va_arg(*ap, size_t));
        else if (mod == "j") emit(va_arg(*ap, intmax_t));
        else if (mod == "t") emit(va_arg(*ap, ptrdiff_t));
        else emit(va_arg(*ap, int));
        break;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        if (mod == "L") emit(va_arg(*ap, long double));
        else emit(va_arg(*ap, double));
        break;
    case 's': {
        const char* s = va_arg(*ap, const char*);
        if (s && g_for_terminal && has_control(s)) {
            // The replacement is made before snprintf runs, so a width or precision counts the
            // characters shown, not the original ones.
            std::string shown = visible_text(s);
            emit(shown.c_str());
        } else {
            emit(s ? s : "(null)");
        }
        break;
    }
    case 'p': emit(va_arg(*ap, void*)); break;
    default: out.append(fmt, convlen); break;
    }
#pragma GCC diagnostic pop
}

void compose(int code, const char* fmt, va_list ap) {
    run_message_hook();
    std::string out;
    out.reserve(256);
    va_list copy;
    va_copy(copy, ap);
    if (code < 0) {
        out += program_name();
        out += ": ";
    } else {
        const char* text = error_text(code);
        char num[20];
        if (!text) {
            std::snprintf(num, sizeof num, "Error %d", code);
            text = num;
        }
        out += program_name();
        out += ": ";
        out += text;
        out += ". ";
    }
    {
        ForStderr shown;
        vformat(out, fmt, copy);
    }
    va_end(copy);
    write_all_quiet(2, out.data(), out.size());
}

}  // namespace

// Keeps the vector itself, which must stay alive, but copies argv[0], so later changes to that
// argument do not alter the name.
void remember_args(int argc, char** argv) {
    g_argc = argc;
    g_argv = argv;
    g_name = (argc > 0 && argv && argv[0]) ? copy_name(argv[0]) : nullptr;
}

int saved_argc() { return g_argc; }
char** saved_argv() { return g_argv; }

const char* program_name() {
    if (g_override) return g_override;
    if (g_name) return g_name;
    if (program_invocation_name && *program_invocation_name) return program_invocation_name;
    return "?";
}

// If strdup fails, the override is null and program_name() falls back to its other sources.
void set_program_name(const char* name) {
    static char buf[32];
    size_t len = std::strlen(name);
    if (len + 1 <= sizeof buf) {
        std::memcpy(buf, name, len + 1);
        g_override = buf;
    } else {
        g_override = strdup(name);
    }
}

void vformat(std::string& out, const char* fmt, va_list ap) {
    va_list args;
    // Works on a copy, so the caller's list can still be used afterwards.
    va_copy(args, ap);
    const char* p = fmt;
    while (*p) {
        const char* pct = std::strchr(p, '%');
        if (!pct) {
            out.append(p);
            break;
        }
        out.append(p, pct - p);
        // Handled here because format_one() would pull an argument for it or misread it.
        if (pct[1] == '%') {
            out += '%';
            p = pct + 2;
            continue;
        }
        // Takes two arguments, a format and a pointer to its va_list, and expands them in place.
        // The inner list is copied, so its owner can use it again.
        if (pct[1] == 'r') {
            const char* inner = va_arg(args, const char*);
            va_list* inner_ap = va_arg(args, va_list*);
            va_list nested;
            va_copy(nested, *inner_ap);
            vformat(out, inner, nested);
            va_end(nested);
            p = pct + 2;
            continue;
        }
        const char* q = pct + 1;
        while (*q && !std::strchr("diouxXcseEfFgGaApn", *q)) q++;
        // A percent sign with no conversion letter after it is copied out as text, together with
        // the rest.
        if (!*q) {
            out.append(pct);
            break;
        }
        if (*q == 'n') {
            // The pointer is still pulled, so that the following conversions get their own
            // arguments.
            va_arg(args, int*);  // never written: %n has no place in messages
        } else {
            format_one(out, pct, q - pct + 1, &args);
        }
        p = q + 1;
    }
    va_end(args);
}

void format_to(std::string& out, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vformat(out, fmt, ap);
    va_end(ap);
}

std::string format(const char* fmt, ...) {
    std::string out;
    va_list ap;
    va_start(ap, fmt);
    vformat(out, fmt, ap);
    va_end(ap);
    return out;
}

// Continues after partial writes and retries when a signal interrupts. Any other error drops the
// rest without a report, and errno may then be changed.
void write_all_quiet(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

void vwarn_code(int code, const char* fmt, va_list ap) {
    int saved = errno;
    compose(code, fmt, ap);
    errno = saved;
}

void fatal_sys(const char* fmt, ...) {
    // Must come first, since composing the message can change errno.
    int code = errno;
    va_list ap;
    va_start(ap, fmt);
    compose(code, fmt, ap);
    va_end(ap);
    exit_with(code);
}

void fatal_code(int code, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    compose(code, fmt, ap);
    va_end(ap);
    exit_with(code);
}

void fatal_sys_with_report(const char* fmt, ...) {
    int code = errno;
    va_list ap;
    va_start(ap, fmt);
    compose(code, fmt, ap);
    va_end(ap);
    exit_with_report(code);
}

void fatal_code_with_report(int code, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    compose(code, fmt, ap);
    va_end(ap);
    exit_with_report(code);
}

void fatal_cannot_recover(int code) { fatal_code_with_report(code, "Cannot recover from error - exiting.\n"); }

int warn_sys(const char* fmt, ...) {
    int code = errno;
    va_list ap;
    va_start(ap, fmt);
    compose(code, fmt, ap);
    va_end(ap);
    // Callers can still test errno after the warning.
    errno = code;
    return code;
}

int warn_code(int code, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vwarn_code(code, fmt, ap);
    va_end(ap);
    return code;
}

void print_message(const char* fmt, ...) {
    run_message_hook();
    std::string out;
    va_list ap;
    va_start(ap, fmt);
    ForStderr shown;
    vformat(out, fmt, ap);
    va_end(ap);
    write_all_quiet(2, out.data(), out.size());
}

void set_message_hook(MessageHook hook) { g_message_hook = hook; }

namespace {
// New nodes go to the front, so handlers run in reverse order of registration. Returns -1 without
// registering when memory runs out.
int push_handler(ExitHandler fn, void* arg, bool report_only) {
    auto* node = static_cast<HandlerNode*>(std::malloc(sizeof(HandlerNode)));
    if (!node) return -1;
    node->fn = fn;
    node->arg = arg;
    node->report_only = report_only;
    node->next = g_handlers;
    g_handlers = node;
    return 0;
}
}  // namespace

int add_exit_handler(ExitHandler fn, void* arg) { return push_handler(fn, arg, false); }
int add_report_handler(ExitHandler fn, void* arg) { return push_handler(fn, arg, true); }

// The head is read anew each round, so a handler added by a running one is called too. If a
// handler exits, the nested call goes on with the remaining nodes.
void run_exit_handlers(int code, bool report) {
    // Unlink before calling, so a handler that exits again does not run twice.
    while (HandlerNode* node = g_handlers) {
        g_handlers = node->next;
        ExitHandler fn = node->fn;
        void* arg = node->arg;
        bool skip = node->report_only && !report;
        std::free(node);
        if (!skip) fn(code, arg);
    }
}

namespace {
[[noreturn]] void leave(int code, bool report) {
    run_exit_handlers(code, report);
    std::fflush(stdout);
    // Only the low eight bits become the exit status: -3 ends as 253.
    std::exit(code & 0xff);
}
}  // namespace

void exit_with(int code) { leave(code, false); }
void exit_with_report(int code) { leave(code, true); }

std::string unbuilt_text(const char* what, bool plural) {
    return format("%s %s not available in this build", what, plural ? "are" : "is");
}

// The text goes through %s, so a percent sign in it is not read as a conversion.
void fatal_unbuilt(const char* what, bool plural) { fatal_code(EXIT_USAGE, "%s.\n", unbuilt_text(what, plural).c_str()); }

int get_errno() { return errno; }

int set_errno(int value) {
    int old = errno;
    errno = value;
    return old;
}

// Returns null for an unknown number, which makes compose() write its own text. The result may lie
// in a per-thread buffer that the next call overwrites.
const char* error_text(int number) {
    static thread_local char buf[256];
    int saved = errno;
    // Cleared so that a nonzero value afterwards can only come from strerror_r; the caller's errno
    // is put back below.
    errno = 0;
    // GNU strerror_r returns the text; an unknown number yields "Unknown error N".
    const char* text = strerror_r(number, buf, sizeof buf);
    int after = errno;
    errno = saved;
    if (!text || after != 0) return nullptr;
    if (std::strncmp(text, "Unknown error", 13) == 0) return nullptr;
    return text;
}

// Ends through abort(), so neither the exit handlers nor the message hook run.
[[noreturn]] void raise_condition(const char* name) {
    std::string msg = "Condition not caught: ";
    msg += name;
    msg += ".\n";
    write_all_quiet(2, msg.data(), msg.size());
    std::abort();
}

}  // namespace trov
