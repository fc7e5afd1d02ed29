// Diagnostics and program exit. Every message goes to standard error in one
// write, prefixed with the program name as it was typed. Fatal paths run the
// registered exit handlers (newest first) before exiting.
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

[[noreturn]] void fatal_sys(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal_code(int code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int warn_sys(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int warn_code(int code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void print_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void vwarn_code(int code, const char* fmt, va_list ap);

// Called before any message is printed (e.g. so that output queued
// elsewhere comes first); nullptr for none.
using MessageHook = void (*)();
void set_message_hook(MessageHook hook);

using ExitHandler = void (*)(int code, void* arg);
int add_exit_handler(ExitHandler fn, void* arg);
[[noreturn]] void exit_with(int code);
void run_exit_handlers(int code);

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
