// The change from one volume to the next, reading and writing.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "base/archive_stats.h"
#include "base/messages.h"
#include "base/settings.h"
#include "io/buffer.h"
#include "io/buffer_state.h"

namespace trov {
namespace {

void compare_announced_size() {
    BufferHooks& hooks = buffer_hooks();
    if (!archive_stats().reading || !hooks.announced_volume_size) return;
    uint64_t expected = hooks.announced_volume_size();
    int64_t actual = volume_blocks();
    if (expected == 0 || expected == static_cast<uint64_t>(actual)) return;
    warn_code(-1, "WARNING: Archive size error.\n");
    warn_code(-1, "Expected size %llu blocks, actual size %lld blocks.\n",
              static_cast<unsigned long long>(expected), static_cast<long long>(actual));
}

// While the script runs (it may be asking the operator for the next medium),
// an interrupt from the terminal is the script's alone: ours are ignored and
// the script starts with the default handlers.
struct InterruptsToScript {
    struct sigaction old_int {}, old_quit {};
    sigset_t old_mask{};
    posix_spawnattr_t attr{};
    InterruptsToScript() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGINT, &ignore, &old_int);
        ::sigaction(SIGQUIT, &ignore, &old_quit);
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        ::sigprocmask(SIG_BLOCK, &chld, &old_mask);
        sigset_t reset;
        sigemptyset(&reset);
        if (old_int.sa_handler != SIG_IGN) sigaddset(&reset, SIGINT);
        if (old_quit.sa_handler != SIG_IGN) sigaddset(&reset, SIGQUIT);
        ::posix_spawnattr_init(&attr);
        ::posix_spawnattr_setsigdefault(&attr, &reset);
        ::posix_spawnattr_setsigmask(&attr, &old_mask);
        ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~InterruptsToScript() {
        ::posix_spawnattr_destroy(&attr);
        ::sigaction(SIGINT, &old_int, nullptr);
        ::sigaction(SIGQUIT, &old_quit, nullptr);
        ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    }
};

// The archive name goes to the shell as a positional parameter, never as
// command text: a name can hold quotes, ';' or "$(...)".
int spawn_volume_script(const char* script, int volume, const char* name) {
    std::string command = std::string(script) + " \"$1\" \"$2\"";
    std::string number = std::to_string(volume);
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), command.data(), const_cast<char*>("sh"),
                    number.data(), const_cast<char*>(name), nullptr};
    InterruptsToScript aside;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    int start_dir = buffer_state().start_dir_fd;
    if (start_dir >= 0) ::posix_spawn_file_actions_addfchdir_np(&actions, start_dir);
    pid_t pid;
    int failed = ::posix_spawn(&pid, "/bin/sh", &actions, &aside.attr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (failed) return -1;
    int status;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

// A failed script means the next medium may not be there, and writing on
// would overwrite the volume just finished.
void run_volume_script(const char* script, int volume, const char* name) {
    int status = spawn_volume_script(script, volume, name);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        warn_code(-1, "New volume script '%s' failed.\n", script);
        exit_with_report(1);
    }
}

void ask_for_volume(int volume, const char* name) {
    warn_code(-1, "Mount volume #%d on '%s' and hit <RETURN>", volume, name);
    FILE* answers = settings().derived.answer_stream;
    int c = answers ? std::getc(answers) : EOF;
    if (c == EOF) exit_with(1);
    // Only the end of the line matters; the rest of a long answer is dropped.
    while (c != '\n' && c != EOF) c = std::getc(answers);
}

void skip_bytes(int64_t count) {
    while (count > 0) {
        std::span<char> avail = get_block_for_reading(1);
        if (avail.empty()) return;
        int64_t n = std::min<int64_t>(static_cast<int64_t>(avail.size()), count);
        advance_reading(n);
        count -= n;
    }
}

}  // namespace

void change_volume(bool next) {
    BufferState& s = buffer_state();
    ArchiveStats& st = archive_stats();
    const Settings& set = settings();
    if (next) {
        print_statistics_as(true);
        compare_announced_size();
    }
    st.previous_records += st.records;
    st.previous_partial_bytes += st.partial_bytes;
    st.records = st.partial_bytes = 0;
    close_archive();
    if (next) {
        st.volume_number++;
        int count = std::max<int>(1, static_cast<int>(set.archive.archive_names.size()));
        s.archive_index = (s.archive_index + 1) % count;
        s.archive_name = set.archive.archive_names.empty() ? "-" : set.archive.archive_names[s.archive_index].c_str();
    }
    if (set.archive.new_volume_script) {
        if (set.derived.list_stream) std::fflush(set.derived.list_stream);
        if (!next) {
            warn_code(-1, "Mounted volume on '%s' did not match archive\n", s.archive_name);
            fatal_code(-1, "Aborting.\n");
        }
        run_volume_script(set.archive.new_volume_script, st.volume_number, s.archive_name);
    } else {
        ask_for_volume(st.volume_number, s.archive_name);
    }
    open_remote();
    open_archive();
}

bool next_input_volume() {
    BufferState& s = buffer_state();
    BufferHooks& hooks = buffer_hooks();
    for (bool next = true;; next = false) {
        change_volume(next);
        if (interrupt_count) exit_with(2);
        if (fill() <= 0 && !hooks.check_volume) return false;
        if (!hooks.check_volume) return true;
        int64_t skip = 0;
        if (hooks.check_volume(s.position, s.fill_count, archive_stats().volume_number, &skip)) {
            skip_bytes(skip * 512);
            return s.fill_count > 0 || fill() > 0;
        }
    }
}

void direct_next_output_volume() {
    end_archive();
    change_volume(true);
    if (interrupt_count) exit_with(2);
    write_new_volume_header();
}

void write_new_volume_header() {
    BufferHooks& hooks = buffer_hooks();
    ArchiveStats& st = archive_stats();
    if (hooks.volume_switch) hooks.volume_switch(true);
    int64_t saved[4] = {st.member_size, st.member_done, st.member_size_on_medium,
                        st.member_done_on_medium};
    bool continues = st.member_done_on_medium < st.member_size_on_medium;
    int64_t offset = st.member_done_on_medium;
    if (continues && hooks.continuation_offset) hooks.continuation_offset(&offset);
    if (hooks.volume_switch) hooks.volume_switch(false);
    int64_t previous = int64_t{st.blocking_factor} * st.previous_records + st.previous_partial_bytes / 512;
    if (hooks.write_volume_header)
        hooks.write_volume_header(previous, continues, saved[2], offset);
    st.member_size = saved[0];
    st.member_done = saved[1];
    st.member_size_on_medium = saved[2];
    st.member_done_on_medium = saved[3];
}

int64_t write_at_new_volume(const char* record, int64_t size) {
    BufferState& s = buffer_state();
    if (s.in_volume_change) fatal_code(-1, "Panic: recursive media change requested!\n");
    if (size > s.record_size)
        fatal_code(-1, "Panic: trying to write more than bs (%d > %d)!\n", static_cast<int>(size),
                   s.record_size);
    if (!s.spare) fatal_code(-1, "Panic: no spare buffer for a media change.\n");
    s.in_volume_change = true;
    change_volume(true);
    if (interrupt_count) exit_with(2);

    // The record waits in the spare half while the volume header goes into
    // the working buffer, written directly even when the FIFO runs.
    std::memcpy(s.spare, record, static_cast<size_t>(size));
    char* saved_position = s.position;
    int64_t saved_fill = s.fill_count;
    const BufferOps& saved_ops = active_buffer_ops();
    set_buffer_ops(direct_buffer_ops());
    s.position = s.buffer;
    s.fill_count = 0;

    write_new_volume_header();
    int64_t appended = 0;
    if (s.fill_count > 0) {
        appended = std::min<int64_t>(size, s.record_size - s.fill_count);
        std::memcpy(s.buffer + s.fill_count, s.spare, static_cast<size_t>(appended));
        int64_t total = s.fill_count + appended;
        int64_t n = write_record(s.buffer, total);
        if (n != total) {
            errno = n == -2 ? ENOSPC : EIO;
            fatal_sys_with_report("Error writing '%s'.\n", s.archive_name);
        }
    }
    if (record >= s.buffer && record < s.buffer + s.record_size)
        std::memcpy(s.buffer + (record - s.buffer), s.spare, static_cast<size_t>(size));
    s.position = saved_position;
    s.fill_count = saved_fill;
    set_buffer_ops(saved_ops);
    s.in_volume_change = false;
    return appended;
}

}  // namespace trov
