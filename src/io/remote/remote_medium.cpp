/*
 * Links the archive layer to the remote tape client through g_remote, which records the open
 * connection and the host it leads to. connect_remote_archive has to run before
 * open_remote_archive_file, which opens the file part of the name over that connection and returns
 * the connection's own descriptor. Reads, writes, seeks and tape requests then go straight to the
 * client through g_ops, while a close also drops the connection.
 */
#include "io/remote/remote_medium.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "base/messages.h"
#include "base/settings.h"
#include "io/buffer.h"
#include "io/remote/remote_name.h"
#include "io/remote/rmt_client.h"

namespace trov {
namespace {

struct RemoteArchive {
    int fd = -1;
    int archive_index = -1;
    std::string host_part;  // "user@host" or "host"
};
RemoteArchive g_remote;

// Keeps "user@", so a change of user alone also counts as another host in connect_remote_archive.
std::string host_part_of(const std::string& name) { return name.substr(0, name.find(':')); }

const std::string* archive_name_now() {
    const auto& names = settings().archive.archive_names;
    if (names.empty()) return nullptr;
    // The index wraps around the list: with two names, index 3 picks names[1].
    return &names[static_cast<size_t>(current_archive_index()) % names.size()];
}

// -nullout creation opens nothing.
bool opens_nothing() {
    const Settings& s = settings();
    return s.archive.nullout && s.derived.archive_access != ArchiveAccess::append;
}

void close_connection() {
    if (g_remote.fd >= 0) rmt_forget(g_remote.fd);
    g_remote = RemoteArchive{};
}

// A server may end with the close: the next volume connects anew.
int close_remote(int fd) {
    int r = rmt_close(fd);
    // Dropping the connection may change errno, and the caller needs the one from rmt_close.
    int saved = errno;
    if (fd == g_remote.fd) close_connection();
    errno = saved;
    return r;
}

const MediumOps g_ops = {rmt_read, rmt_write, close_remote, rmt_tape_op, rmt_seek};

}  // namespace

bool remote_archive_name(const char* name) { return is_remote_name(name); }

void connect_remote_archive() {
    const Settings& s = settings();
    const std::string* name = archive_name_now();
    if (!name || opens_nothing() || s.archive.force_local || !is_remote_name(*name)) return;
    RemoteName parts = split_remote_name(*name);
    if (const char* refusal = remote_name_refusal(parts)) fatal_code(EXIT_USAGE, refusal, name->c_str());
    std::string host = host_part_of(*name);
    if (s.diagnostics.debug)
        print_message("Remote: %s Host: %s file: %s\n", name->c_str(), host.c_str(), parts.file.c_str());
    if (g_remote.fd >= 0 && g_remote.host_part != host) close_connection();
    if (g_remote.fd < 0) {
        int fd = rmt_connect(parts, record_size());
        if (fd < 0) fatal_code(-1, "Cannot get connection to '%s'.\n", host.c_str());
        g_remote.fd = fd;
        g_remote.host_part = host;
    }
    g_remote.archive_index = current_archive_index();
}

int open_remote_archive_file(const char* name, int oflags) {
    // Still -1 when connect_remote_archive returned early, for example for a local name.
    if (g_remote.fd < 0) {
        errno = ENOTCONN;
        return -1;
    }
    // Creating starts the file afresh, as for a local archive; appending keeps it.
    if (settings().derived.archive_access == ArchiveAccess::create) oflags |= O_TRUNC;
    if (rmt_open(g_remote.fd, split_remote_name(name).file.c_str(), oflags) < 0) return -1;
    return g_remote.fd;
}

void release_remote_archive(int fd) {
    // With -1 on both sides nothing is closed; the record is merely reset.
    if (fd == g_remote.fd) close_connection();
}

const MediumOps& remote_medium_ops() { return g_ops; }

}  // namespace trov
