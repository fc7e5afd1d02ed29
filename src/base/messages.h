// Diagnostics and program exit. Every message goes to standard error in one
// write, prefixed with the program name as it was typed. Every exit runs the
// registered exit handlers (newest first) before exiting; the *_with_report
// forms also run the report handlers, which print what the run did so far.
#pragma once
#include <cstdarg>
#include <string>

namespace trov {

// Exit codes used across the program.
constexpr int EXIT_USAGE = -1;     // status 255
constexpr int EXIT_PROBLEMS = -2;  // status 254
constexpr int EXIT_ERRCTL = -3;    // status 253

void remember_args(int argc, char** argv);
int saved_argc();
char** saved_argv();
const char* program_name();
void set_program_name(const char* name);

// Message, then exit_with (status: the system error number, or the code).
[[noreturn]] void fatal_sys(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal_code(int code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Message, then exit_with_report: for failures in the middle of moving archive data.
[[noreturn]] void fatal_sys_with_report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal_code_with_report(int code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// fatal_code_with_report with "Cannot recover from error - exiting.".
[[noreturn]] void fatal_cannot_recover(int code);
int warn_sys(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int warn_code(int code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void print_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void vwarn_code(int code, const char* fmt, va_list ap);

// Called before any message is printed (e.g. so that output queued
// elsewhere comes first); nullptr for none.
using MessageHook = void (*)();
void set_message_hook(MessageHook hook);

// Both kinds share one list and run in it newest first; a report handler
// runs only on the exits that report (it is dropped on the others).
using ExitHandler = void (*)(int code, void* arg);
int add_exit_handler(ExitHandler fn, void* arg);
int add_report_handler(ExitHandler fn, void* arg);
// Runs and removes the handlers (with the report handlers when `report`).
void run_exit_handlers(int code, bool report = false);
[[noreturn]] void exit_with(int code);
[[noreturn]] void exit_with_report(int code);

// Features this build lacks that only archive data can ask for (what the
// command line asks for is refused up front by the driver's feature table):
// "<what> is (are) not available in this build", as a fatal message or as
// the text to put into a message of one's own.
[[noreturn]] void fatal_unbuilt(const char* what, bool plural = false);
std::string unbuilt_text(const char* what, bool plural = false);

int get_errno();
int set_errno(int value);
const char* error_text(int number);

// Unrecoverable programming fault (bad option format string and the like).
[[noreturn]] void raise_condition(const char* name);

// printf-compatible formatting with one addition: "%r" takes a format string
// and a va_list* and formats them in place (it nests).
void vformat(std::string& out, const char* fmt, va_list ap);
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void format_to(std::string& out, const char* fmt, ...);

// Writes the whole buffer to a descriptor, ignoring errors (messages never fail).
void write_all_quiet(int fd, const char* data, size_t len);

}  // namespace trov
