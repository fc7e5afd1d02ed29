// Archive names with a host part: "host:file" or "user@host:file". Which
// names are remote, how they split, and which of them are refused because
// they would reach the remote shell as an option or the server as a
// request.
#pragma once
#include <string>
#include <string_view>

namespace trov {

struct RemoteName {
    bool has_user = false;  // "user@" in front of the host
    std::string user;
    std::string host;
    std::string file;
};

// Not "/...", "./...", "../...", ":..." or a drive letter "c:...", and a
// colon somewhere.
bool is_remote_name(std::string_view name);
RemoteName split_remote_name(std::string_view name);
// Only ASCII letters, digits and '-'.
bool valid_remote_user(std::string_view user);
// The fatal message (with one "%s" for the name) that refuses the name,
// or nullptr when it is usable.
const char* remote_name_refusal(const RemoteName& name);

}  // namespace trov
