// Starting the remote shell that runs the rmt server on the other host:
// a socket pair, and the shell as a grandchild that the run never waits for.
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/messages.h"
#include "base/settings.h"
#include "io/remote/rmt_client.h"

namespace trov {
namespace {

const char* env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

[[noreturn]] void child_fails(const char* fmt, const char* arg = "") {
    warn_sys(fmt, arg);
    ::_exit(255);
}

// Only the connection goes to the shell; a set-user-ID run has already
// given its privileges up for good, and nothing can take them back here.
[[noreturn]] void run_shell(int end, const char* shell, const char* host, const char* user, const char* server) {
    if (::dup2(end, STDIN_FILENO) < 0 || ::dup2(end, STDOUT_FILENO) < 0) child_fails("dup2 failed.\n");
    if (::close_range(3, ~0U, 0) < 0)
        for (int fd = 3; fd < 1024; fd++) ::close(fd);
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if ((uid != ::geteuid() || gid != ::getegid()) &&
        (::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0))
        child_fails("setuid(%s) failed.\n", std::to_string(uid).c_str());
    pid_t pid = ::fork();
    if (pid < 0) child_fails("rcmdsh: fork to lose parent failed.\n");
    if (pid > 0) ::_exit(0);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGQUIT, SIG_IGN);
    ::signal(SIGTSTP, SIG_IGN);
    ::signal(SIGPIPE, SIG_DFL);
    const char* argv[] = {base_name(shell), host, "-l", user, server, nullptr};
    ::execvp(shell, const_cast<char* const*>(argv));
    child_fails("execlp '%s' failed.\n", shell);
}

int start_shell(const char* shell, const char* host, const char* user, const char* server) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) < 0) {
        warn_sys("Cannot create socketpair.\n");
        return -1;
    }
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        warn_sys("Cannot fork for the remote shell.\n");
        ::close(ends[0]);
        ::close(ends[1]);
        return -1;
    }
    if (pid == 0) run_shell(ends[1], shell, host, user, server);
    ::close(ends[1]);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ends[0];
}

// From the record size down in steps of 512 until the system takes it;
// a larger buffer that the system already gives is kept.
int set_buffer_size(int fd, int option, int size) {
    int current = 0;
    socklen_t length = sizeof current;
    if (::getsockopt(fd, SOL_SOCKET, option, &current, &length) == 0 && current >= size) return current;
    while (::setsockopt(fd, SOL_SOCKET, option, &size, sizeof size) < 0 && size > 512) size -= 512;
    return size;
}

}  // namespace

int rmt_connect(const RemoteName& name, int buffer_size) {
    struct passwd* pw = ::getpwuid(::geteuid());
    if (!pw) fatal_code(-1, "who are you? No passwd entry found.\n");
    std::string local_user = pw->pw_name;
    if (name.has_user && !valid_remote_user(name.user)) fatal_code(-1, "invalid user name %s\n", name.user.c_str());
    const std::string& remote_user = name.has_user ? name.user : local_user;
    bool debug = settings().diagnostics.debug != 0;
    if (debug)
        print_message("locuser: '%s' rmtuser: '%s' host: '%s'\n", local_user.c_str(), remote_user.c_str(),
                      name.host.c_str());
    const char* server = env_or("RMT", "/etc/rmt");
    const char* shell = env_or("RSH", "rsh");
    int fd = start_shell(shell, name.host.c_str(), remote_user.c_str(), server);
    if (fd < 0) return -1;
    int size = set_buffer_size(fd, SO_SNDBUF, buffer_size);
    if (debug) print_message("sndsize: %d\n", size);
    size = set_buffer_size(fd, SO_RCVBUF, size);
    if (debug) print_message("rcvsize: %d\n", size);
    rmt_adopt(fd);
    return fd;
}

}  // namespace trov
