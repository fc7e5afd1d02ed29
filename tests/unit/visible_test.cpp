// Control characters of names shown on a terminal.
#include <gtest/gtest.h>

#include <string>

#include "base/visible.h"

namespace trov {
namespace {

struct Case {
    std::string text, shown;
};

TEST(VisibleText, ControlsShownEverythingElseKept) {
    const Case cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"tab\tand\nnewline", "tab\tand\nnewline"},
        {"a\x1b[2Jb", "a^[[2Jb"},
        {"over\rwrite", "over^Mwrite"},
        {std::string("nul\0x", 5), "nul^@x"},
        {"del\x7f", "del^?"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x81", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x81"},
        {"csi\xc2\x9b" "31m", "csiM-^[31m"},           // U+009B in UTF-8
        {"csi\x9b" "31m", "csiM-^[31m"},               // the byte alone
        {"latin1 \xe9t\xe9", "latin1 \xe9t\xe9"},      // not UTF-8, not control
        {"cut \xe2\x82", "cut \xe2M-^B"},            // cut short: the byte alone
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(visible_text(c.text), c.shown) << c.text;
        EXPECT_EQ(has_control(c.text), c.text != c.shown) << c.text;
    }
}

}  // namespace
}  // namespace trov
