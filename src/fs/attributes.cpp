/*
 * Fills an object's attribute fields from disk where the user's option, the format's pr_xhmask and
 * attribute_collection_allowed() all permit it.
 */
#include "fs/attributes.h"

#include "formats/props.h"
#include "fs/acls.h"
#include "fs/metadata.h"
#include "fs/xattrs.h"

namespace trov {

void collect_attributes(FileInfo& info, const MetadataSettings& opts) {
    // Cleared ahead of the early return, so that no pointer from an earlier object stays in the
    // record.
    info.f_xattr = nullptr;
    info.f_acl_access = nullptr;
    info.f_acl_default = nullptr;
    if (!attribute_collection_allowed()) return;
    const char* path = info.f_sname ? info.f_sname : info.f_name;
    uint32_t mask = props().pr_xhmask;
    if (opts.xattr && (mask & XF_XATTR)) get_xattrs(path, info);
    if (opts.acl && (mask & (XF_ACL_ACCESS | XF_ACL_DEFAULT))) get_acls(path, info);
}

}  // namespace trov
