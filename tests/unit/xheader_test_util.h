// Shared by the extended header tests: a file record with its own name
// buffers, records applied from text, messages without the program name.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/messages.h"
#include "formats/fileinfo.h"
#include "formats/pax/xheader.h"

namespace xhdr_test {

inline std::string plain(std::string text) {
    std::string prefix = std::string(trov::program_name()) + ": ";
    for (size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, prefix.size());
    return text;
}

struct Member {
    trov::FileInfo info;
    char name[trov::MAX_NAME_LEN + 1];
    char lname[trov::MAX_NAME_LEN + 1];
    Member() { clear(); }
    void clear() {
        std::memset(&info, 0, sizeof info);
        std::memset(name, 0, sizeof name);
        std::memset(lname, 0, sizeof lname);
        info.f_name = name;
        info.f_lname = lname;
    }
};

// "LEN TEXT\n" with the length computed.
inline std::string rec(const std::string& text) {
    size_t body = text.size() + 2;
    size_t d = 1, limit = 10;
    for (; body + d >= limit; limit *= 10) d++;
    return std::to_string(body + d) + " " + text + "\n";
}

struct Applied {
    bool ok;
    std::string err;
};

inline Applied apply(trov::FileInfo& info, std::string records) {
    testing::internal::CaptureStderr();
    bool ok = trov::parse_xhdr(info, records.data(), records.data() + records.size());
    return {ok, plain(testing::internal::GetCapturedStderr())};
}

}  // namespace xhdr_test
