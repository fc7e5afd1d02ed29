// Fuzz target for the extended header parser: the input is the data of one
// extended header, applied to a member record in both character sets.
// Built with clang and -fsanitize=fuzzer it is a libFuzzer target; built
// with TROV_FUZZ_STANDALONE it carries its own driver that feeds generated
// headers for a given time, so the normal and sanitizer builds run it too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "formats/charset.h"
#include "formats/fileinfo.h"
#include "formats/pax/xheader.h"

namespace {

// The record's name pointers are aimed at these two buffers, so the parser has room to store
// names.
struct Member {
    trov::FileInfo info;
    char name[trov::MAX_NAME_LEN + 1];
    char lname[trov::MAX_NAME_LEN + 1];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A static initializer runs the parser's setup once, before the first input, and not again for
    // later ones.
    static bool ready = [] {
        trov::xhdr_init();
        return true;
    }();
    (void)ready;
    static Member m;
    // The parser works on a char copy, so the caller's const input stays as it was.
    std::vector<char> copy(data, data + size);
    // Only the record is cleared for each input, so no pointer or count of the previous one is
    // followed below; the name buffers keep their old bytes.
    std::memset(&m.info, 0, sizeof m.info);
    m.info.f_name = m.name;
    m.info.f_lname = m.lname;
    trov::set_local_charset(size % 2 ? trov::Charset::latin1 : trov::Charset::utf8);
    trov::xhdr_begin_member(m.info);
    trov::parse_xhdr(m.info, copy.data(), copy.data() + copy.size());
    // What the records point to must be readable.
    size_t sum = 0;
    if (m.info.f_uname) sum += std::strlen(m.info.f_uname);
    if (m.info.f_acl_access) sum += std::strlen(m.info.f_acl_access);
    // The list ends at the entry whose name is null. The value's length is added, but its bytes
    // are not read.
    for (const trov::Xattr* x = m.info.f_xattr; x && x->name; x++) sum += std::strlen(x->name) + x->value_len;
    for (int i = 0; i < m.info.f_dirlen; i++) sum += static_cast<unsigned char>(m.info.f_dir[i]);
    for (int i = 0; i < m.info.f_dirents; i++) sum += m.info.f_dirinos[i];
    // Handing the sum to an empty asm statement makes it count as used, so the compiler cannot
    // drop the reads above.
    asm volatile("" : : "r"(sum));
    return 0;
}

#ifdef TROV_FUZZ_STANDALONE
#include <string>
#include <vector>

#include "standalone_driver.h"

namespace {

using fuzz_driver::splitmix;

// Beside ordinary keywords there are edge cases: an attribute prefix with no name after it, a
// percent sign with no digits, an unknown key and an empty one.
const char* const keywords[] = {
    "atime", "ctime", "mtime", "uid", "uname", "gid", "gname", "path", "linkpath", "size", "charset",
    "comment", "hdrcharset", "VELKOR.devmajor", "VELKOR.devminor", "VELKOR.acl.access",
    "VELKOR.acl.default", "VELKOR.xattr.user.a", "VELKOR.xattr.", "VELKOR.fflags", "VELKOR.dev",
    "VELKOR.ino", "VELKOR.nlink", "VELKOR.filetype", "VELKOR.tarfiletype", "VELKOR.realsize",
    "VELKOR.offset", "VELKOR.dir", "VELKOR.ddev", "VELKOR.dino", "VELKOR.release", "VELKOR.archtype",
    "VELKOR.volhdr.volno", "SUN.devmajor", "SUN.devminor", "VELKOR.os2.attr", "VELKOR.os2.ead",
    "LIBARCHIVE.xattr.user%41", "LIBARCHIVE.xattr.%", "unknown.key", "",
};

const char* const values[] = {
    "", "0", "1.5", "-1.5", "-0.000000001", "18446744073709551616", "9223372036854775807", "-", ".",
    "1.2.3", "  -7", "\t", "BINARY", "socket", "hardlink", "exustar", "schg,nodump,bogus", "1 2 3",
    "1  x", "\xC3\xBC\xE2\x82\xAC\xFF\xFE\xC0", "dmFsdWU=", "%zz", "abc\ndef", std::string(1, '\0').c_str(),
};

// The state comes in by reference, so the caller's random sequence continues after the numbers
// used here.
std::string value(uint64_t& s) {
    auto rnd = [&](uint64_t n) { return n ? splitmix(s) % n : 0; };
    std::string v;
    switch (rnd(4)) {
    case 0: v = values[rnd(sizeof values / sizeof *values)]; break;
    case 1: v.assign(rnd(5000), static_cast<char>(rnd(256))); break;
    case 2: for (uint64_t i = rnd(40); i > 0; i--) v += static_cast<char>(rnd(256)); break;
    default:
        // The number covers the full unsigned 64-bit range, so it can exceed what a signed field
        // holds.
        v = std::to_string(splitmix(s));
        if (rnd(2)) v.append(".").append(std::to_string(rnd(100000000000ull)));
        break;
    }
    return v;
}

std::vector<unsigned char> make_input(uint64_t seed) {
    uint64_t s = seed;
    auto rnd = [&](uint64_t n) { return n ? splitmix(s) % n : 0; };
    std::string out;
    for (uint64_t r = rnd(30); r > 0; r--) {
        std::string body(" ");
        body.append(keywords[rnd(sizeof keywords / sizeof *keywords)]).append("=").append(value(s)).append("\n");
        // The length in front of a record counts its own digits, so digits are added until the
        // total fits. A body of 9 bytes gives 10 with one digit, which needs two, so the length is
        // 11; a body of 98 goes to three digits and 101.
        size_t d = 1, limit = 10;
        for (; body.size() + d >= limit; limit *= 10) d++;
        long long len = static_cast<long long>(body.size() + d);
        switch (rnd(12)) {
        // Shifts the length by -2 to 2, so the next record seems to start slightly early or late.
        case 0: len += static_cast<long long>(rnd(5)) - 2; break;
        // The random shift of 0 to 63 spreads the lengths over all magnitudes; with no shift the
        // result can be negative.
        case 1: len = static_cast<long long>(splitmix(s) >> rnd(64)); break;
        // Replaces the closing newline while the length stays right.
        case 2: body.back() = 'x'; break;
        // Removes the blank after the length, which also leaves the record one byte shorter than
        // stated.
        case 3: body.erase(0, 1); break;
        default: break;
        }
        out += std::to_string(len) + body;
    }
    // One header in three has up to 7 bytes overwritten, which can hit lengths, keywords and
    // values alike.
    for (uint64_t k = rnd(3) ? 0 : rnd(8); k > 0 && !out.empty(); k--) out[rnd(out.size())] = static_cast<char>(rnd(256));
    if (!out.empty() && rnd(6) == 0) out.resize(rnd(out.size() + 1));
    return std::vector<unsigned char>(out.begin(), out.end());
}

}  // namespace

int main(int argc, char** argv) { return fuzz_driver::run(argc, argv, "xheader_fuzz", 2001, make_input); }
#endif
