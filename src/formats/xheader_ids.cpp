/*
 * Looks up ids and names in the host's user and group databases: the ids of "nobody" once per
 * process, with 65534 where the host has none, and the names of given ids afresh on each call.
 */
#include "formats/xheader_ids.h"

#include <cstdio>
#include <grp.h>
#include <pwd.h>

namespace trov {

uint32_t xhdr_nobody_uid() {
    static const uint32_t uid = [] {
        const passwd* pw = getpwnam("nobody");
        return pw ? static_cast<uint32_t>(pw->pw_uid) : 65534u;
    }();
    return uid;
}

uint32_t xhdr_nobody_gid() {
    static const uint32_t gid = [] {
        const group* gr = getgrnam("nobody");
        return gr ? static_cast<uint32_t>(gr->gr_gid) : 65534u;
    }();
    return gid;
}

}  // namespace trov

namespace trov {

bool xhdr_user_name(uint32_t uid, char* out, std::size_t size) {
    const passwd* pw = getpwuid(uid);
    // Cleared before the checks so that a failure leaves an empty string; size must be at least 1.
    out[0] = '\0';
    if (!pw || !pw->pw_name) return false;
    std::snprintf(out, size, "%s", pw->pw_name);
    return out[0] != '\0';
}

bool xhdr_group_name(uint32_t gid, char* out, std::size_t size) {
    const group* gr = getgrgid(gid);
    out[0] = '\0';
    if (!gr || !gr->gr_name) return false;
    std::snprintf(out, size, "%s", gr->gr_name);
    return out[0] != '\0';
}

}  // namespace trov
