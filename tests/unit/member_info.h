// A FileInfo for a member as the header conversion would hand it to
// extraction: name, type, mode, owner and times, names kept alive here.
#pragma once
#include <string>

#include "formats/fileinfo.h"
#include "formats/filetypes.h"

namespace trov::testing {

struct Member {
    std::string name, lname;
    FileInfo info{};

    Member(std::string n, uint32_t xftype, int mode) : name(std::move(n)) {
        info.f_name = name.data();
        info.f_namelen = static_cast<uint32_t>(name.size());
        info.f_xftype = info.f_rxftype = xftype;
        info.f_filetype = xftype_to_filetype(xftype);
        info.f_type = xftype_to_modetype(xftype);
        info.f_mode = mode;
        info.f_atime = {1111111111, 111111111};
        info.f_mtime = {1222222222, 222222222};
        info.f_ctime = {1333333333, 333333333};
    }
    Member& link_to(std::string target) {
        lname = std::move(target);
        info.f_lname = lname.data();
        info.f_lnamelen = static_cast<uint32_t>(lname.size());
        return *this;
    }
    Member& owner(uint32_t uid, uint32_t gid) {
        info.f_uid = uid;
        info.f_gid = gid;
        return *this;
    }
    Member& mtime(int64_t sec, int32_t nsec) {
        info.f_mtime = {sec, nsec};
        return *this;
    }
};

}  // namespace trov::testing
