/*
 * Tells remote archive names from local ones and splits them into user, host and file. The split
 * accepts whatever it is given; remote_name_refusal and valid_remote_user are separate checks for
 * the parts.
 */
#include "io/remote/remote_name.h"

namespace trov {

bool is_remote_name(std::string_view name) {
    // The drive letter rule makes "x:file" local, so a one-letter host needs a user in front, as
    // in "u@x:file".
    if (name.empty() || name[0] == '/' || name[0] == ':' || (name.size() > 1 && name[1] == ':')) return false;
    if (name.starts_with("./") || name.starts_with("../")) return false;
    return name.find(':') != std::string_view::npos;
}

RemoteName split_remote_name(std::string_view name) {
    RemoteName r;
    // The first colon counts, so "u@h:a:b" has the file "a:b".
    size_t colon = name.find(':');
    std::string_view host = name.substr(0, colon);
    r.file = std::string(colon == std::string_view::npos ? std::string_view() : name.substr(colon + 1));
    if (size_t at = host.find('@'); at != std::string_view::npos) {
        // Set for "@h:f" too, whose empty user valid_remote_user then refuses.
        r.has_user = true;
        r.user = std::string(host.substr(0, at));
        host.remove_prefix(at + 1);
    }
    r.host = std::string(host);
    return r;
}

bool valid_remote_user(std::string_view user) {
    if (user.empty()) return false;
    for (char c : user) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// A host "-oProxyCommand=..." would be an option of the remote shell; a
// newline in the file would end the open request and start another.
const char* remote_name_refusal(const RemoteName& name) {
    // Comes first because the next check reads host[0].
    if (name.host.empty()) return "Remote archive '%s' names no host.\n";
    if (name.host[0] == '-') return "Remote host name in '%s' begins with '-'.\n";
    if (name.host.find('\n') != std::string::npos) return "Remote host name in '%s' contains a newline.\n";
    if (name.file.find('\n') != std::string::npos) return "Remote file name in '%s' contains a newline.\n";
    return nullptr;
}

}  // namespace trov
