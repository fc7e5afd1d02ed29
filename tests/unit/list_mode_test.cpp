// The permission string of listing lines.
#include <gtest/gtest.h>

#include "formats/fileinfo.h"
#include "formats/filetypes.h"
#include "ops/list/list.h"

using namespace trov;

// Nine permission characters are followed by a blank, or by '+' for an ACL and '@' for extended
// attributes, so both marks make the text one longer.
TEST(FormatMode, BitsAndMarks) {
    struct Case {
        int mode;
        uint32_t filetype;
        uint32_t xflags;
        const char* text;
    };
    // A special bit without the execute bit below it shows as a capital: 04644 gives "rwS".
    // Set-group-ID without group execute is the exception, 'l' on a file and 'S' on a directory.
    const Case cases[] = {
        {0644, F_FILE, 0, "rw-r--r-- "},
        {04755, F_FILE, 0, "rwsr-xr-x "},
        {04644, F_FILE, 0, "rwSr--r-- "},
        {02644, F_FILE, 0, "rw-r-lr-- "},
        {02644, F_DIR, 0, "rw-r-Sr-- "},
        {02755, F_DIR, 0, "rwxr-sr-x "},
        {01777, F_DIR, 0, "rwxrwxrwt "},
        {01776, F_DIR, 0, "rwxrwxrwT "},
        {0755, F_FILE, XF_ACL_ACCESS | XF_XATTR, "rwxr-xr-x+@"},
        {0755, F_FILE, XF_ACL_DEFAULT, "rwxr-xr-x+"},
        {0755, F_FILE, XF_XATTR, "rwxr-xr-x@"},
    };
    for (const Case& c : cases) {
        FileInfo info{};
        info.f_filetype = c.filetype;
        info.f_xflags = c.xflags;
        char buf[16];
        format_mode(info, buf, c.mode);
        EXPECT_STREQ(buf, c.text) << std::oct << c.mode;
    }
}

TEST(TimeText, LikeCtime) {
    // The text is in local time, so the zone is fixed before the comparison.
    setenv("TZ", "UTC", 1);
    tzset();
    char buf[32];
    time_text(1600000000, buf);
    EXPECT_STREQ(buf, "Sun Sep 13 12:26:40 2020\n");
    time_text(-1, buf);
    EXPECT_STREQ(buf, "Wed Dec 31 23:59:59 1969\n");
    time_text(253402300800LL, buf);  // year 10000: five digits, cut by the listing
    EXPECT_STREQ(buf, "Sat Jan  1 00:00:00 10000\n");
}
