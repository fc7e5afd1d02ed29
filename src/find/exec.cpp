// -exec, -ok and the batching -exec ... {} +: programs run directly
// (execvp), never through a shell, from the directory the walk started in.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/messages.h"
#include "find/find.h"
#include "find/node.h"

extern char** environ;

namespace trov {

struct ExecBatch {
    std::vector<char*> fixed;
    std::vector<std::string> paths;
    size_t used = 0;  // bytes counted against the argument space
    size_t fixed_size = 0;
};

namespace {

std::vector<ExecBatch*> g_batches;
bool g_batch_failed = false;

// A path that looks like an option is handed on as "./-...".
std::string safe_path(const char* path) {
    if (path[0] == '-') return std::string("./") + path;
    return path;
}

[[noreturn]] void exec_child(char* const* argv) {
    if (!walk_home()) {
        // No exit handlers here: they belong to the parent's run.
        std::fprintf(stderr, "%s: %s. Cannot chdir to '.'.\n", program_name(), std::strerror(errno));
        _exit(errno ? errno : 1);
    }
    execvp(argv[0], argv);
    std::fprintf(stderr, "%s: %s. Cannot execute '%s'.\n", program_name(), std::strerror(errno), argv[0]);
    _exit(127);
}

bool run(char* const* argv) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) fatal_sys("Cannot fork child.\n");
    if (pid == 0) exec_child(argv);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Room for arguments: the system's limit less the environment and a margin.
size_t argument_space() {
    static size_t space = [] {
        long max = sysconf(_SC_ARG_MAX);
        if (max == -1) max = 4096;
        if (max <= 0) max = 10000;
        long env = 0;
        for (char** e = environ; e && *e; e++) env += static_cast<long>(std::strlen(*e)) + 5;
        long left = max - env - 4;
        left = left - 2048 > 0 ? left - 2048 : left - 100;
        return left > 0 ? static_cast<size_t>(left) : size_t{0};
    }();
    return space;
}

// What one argument takes: its text, its NUL and its pointer.
size_t cost(const char* s) { return std::strlen(s) + 1 + sizeof(char*); }

bool run_batch(ExecBatch& b) {
    if (b.paths.empty()) return true;
    std::vector<char*> argv(b.fixed);
    for (std::string& p : b.paths) argv.push_back(p.data());
    argv.push_back(nullptr);
    bool ok = run(argv.data());
    if (!ok) g_batch_failed = true;
    b.paths.clear();
    b.used = b.fixed_size;
    return ok;
}

}  // namespace

ExecBatch* new_batch(const std::vector<char*>& fixed) {
    auto* b = new ExecBatch;
    b->fixed = fixed;
    for (const char* a : fixed) b->fixed_size += cost(a);
    if (b->fixed_size > argument_space()) fatal_code(EXIT_USAGE, "No space to copy -exec args.\n");
    b->used = b->fixed_size;
    g_batches.push_back(b);
    return b;
}

bool run_exec(const FindNode& node, const char* path) {
    std::string p = safe_path(path);
    std::vector<char*> argv;
    for (char* a : node.args) argv.push_back(a && std::strcmp(a, "{}") == 0 ? p.data() : a);
    return run(argv.data());
}

bool run_ok(const FindNode& node, const char* path) {
    std::fflush(stdout);
    std::fprintf(stderr, "< %s ... %s > ? ", node.args[0], path);
    std::fflush(stderr);
    char answer[32];
    if (!std::fgets(answer, sizeof answer, stdin)) return false;
    size_t len = std::strlen(answer);
    if (len > 0 && answer[len - 1] == '\n') answer[--len] = '\0';
    else {
        // The rest of a long line is no part of the next answer.
        int c;
        while ((c = std::getchar()) != EOF && c != '\n') {
        }
    }
    if (std::strcmp(answer, "y") != 0 && std::strcmp(answer, "yes") != 0) return false;
    return run_exec(node, path);
}

bool add_to_batch(const FindNode& node, const char* path) {
    ExecBatch& b = *node.batch;
    std::string p = safe_path(path);
    size_t need = cost(p.c_str());
    // The batch that runs now holds the paths before this one: what it
    // gives is no verdict on this path.
    if (b.used + need > argument_space()) run_batch(b);
    if (b.used + need > argument_space()) {
        warn_code(-1, "No space for arg '%s'.\n", path);
        return false;
    }
    b.paths.push_back(std::move(p));
    b.used += need;
    return true;
}

bool find_flush_exec() {
    for (ExecBatch* b : g_batches) run_batch(*b);
    return !g_batch_failed;
}

void find_forget_batches() {
    for (ExecBatch* b : g_batches) delete b;
    g_batches.clear();
    g_batch_failed = false;
}

}  // namespace trov
