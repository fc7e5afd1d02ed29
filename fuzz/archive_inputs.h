// Generated archives for the standalone drivers of the header and listing
// targets: tar members built field by field (pax records, long names,
// odd sizes, some damage) or cpio members of every layout, then the
// options byte that both targets take from the end of their input.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/checksum.h"
#include "formats/numbers.h"
#include "formats/tar/tcb.h"
#include "standalone_driver.h"

namespace archive_inputs {

// Turns a seed into one complete test archive. make_input chooses tar or cpio, has a member
// builder append one to six members to a single string, may cut that string short and ends it with
// the options byte. The random state goes by reference through the builders, so adding or removing
// one draw changes everything generated after it for the same seed.
constexpr size_t BLOCK = trov::TCB_SIZE;

using fuzz_driver::splitmix;

struct Layout {
    const char* magic;  // 8 bytes at 257
    bool trov_mark;     // "tar\0" at 508
    bool times;         // octal access and change times at 476 and 488
};

// Each magic fills exactly eight bytes. The literal is split after \0 because "\000" would be read
// as a single octal escape.
const Layout layouts[] = {
    {"\0\0\0\0\0\0\0\0", false, false}, {"ustar\0" "00", false, false}, {"ustar  \0", false, false},
    {"ustar\0" "00", true, false},      {"ustar\0" "00", false, true},  {"\0\0\0\0\0\0\0\0", true, false},
};

// The explicit \0 is itself a choice: sizeof less one drops only the implicit terminator.
// Repeating '0' gives it 4 chances in 21.
const char typeflags[] = "0000125673xgXLKSMVID\0";

inline std::string pax_records(uint64_t& s) {
    static const char* const records[] = {
        "path=a/b/c", "linkpath=x", "mtime=1.5", "atime=-3.25", "uid=99999999", "size=12", "gname=g",
        "VELKOR.archtype=ustar", "VELKOR.realsize=100", "VELKOR.filetype=socket", "hdrcharset=BINARY",
        "VELKOR.xattr.user.k=v", "SUN.devminor=7", "mtime=1.2.3", "uid=12a",
    };
    std::string out;
    for (uint64_t r = splitmix(s) % 5; r > 0; r--) {
        std::string body = std::string(" ") + records[splitmix(s) % (sizeof records / sizeof *records)] + "\n";
        size_t digits = 1, limit = 10;
        // The length counts its own digits. " uid=12a\n" has 9 bytes; one digit would make 10,
        // which needs two, so the record says 11.
        for (; body.size() + digits >= limit; limit *= 10) digits++;
        out += std::to_string(body.size() + digits) + body;
    }
    return out;
}

// One member: a header built field by field, then its data.
inline void add_member(std::string& out, uint64_t& s) {
    // A bound of zero returns 0 without a division and without using up a draw.
    auto rnd = [&](uint64_t n) { return n ? splitmix(s) % n : 0; };
    trov::TCB h;
    std::memset(&h, 0, sizeof h);
    // Up to 124 characters, so the copy below may cut the name and leave the field without a NUL.
    std::string name = "dir/" + std::string(rnd(120), 'n') + (rnd(4) ? "" : "/");
    std::memcpy(h.v7.t_name, name.data(), std::min<size_t>(name.size(), sizeof h.v7.t_name));
    trov::ulong_to_octal(h.v7.t_mode, static_cast<uint32_t>(rnd(2) ? 0644 : splitmix(s)), 7);
    trov::ulong_to_octal(h.v7.t_uid, static_cast<uint32_t>(rnd(70000)), 7);
    trov::ulong_to_octal(h.v7.t_gid, static_cast<uint32_t>(rnd(70000)), 7);
    char tf = typeflags[rnd(sizeof typeflags - 1)];
    h.v7.t_typeflag = tf;
    std::string data;
    if (tf == 'x' || tf == 'g' || tf == 'X') data = pax_records(s);
    else if (tf == 'L' || tf == 'K') data = "long/" + std::string(rnd(300), 'l') + std::string(1, '\0');
    else data.assign(rnd(3) ? rnd(1500) : 0, 'd');
    // One time in ten the header declares a size unrelated to the data; the random shift spreads
    // it over all magnitudes.
    uint64_t size = rnd(10) ? data.size() : splitmix(s) >> rnd(64);
    if (rnd(20)) trov::ullong_to_field(h.v7.t_size, size, 11, '0');
    else trov::ullong_to_base256(h.v7.t_size, size, 11);
    trov::ulong_to_octal(h.v7.t_mtime, static_cast<uint32_t>(splitmix(s)), 11);
    const Layout& l = layouts[rnd(sizeof layouts / sizeof *layouts)];
    std::memcpy(h.t_block + 257, l.magic, 8);
    std::memcpy(h.ustar.t_uname, "user", 4);
    if (l.trov_mark) std::memcpy(h.t_block + 508, "tar", 4);
    if (l.times) {
        trov::ulong_to_octal(h.t_block + 476, static_cast<uint32_t>(splitmix(s)), 11);
        trov::ulong_to_octal(h.t_block + 488, static_cast<uint32_t>(splitmix(s)), 11);
    }
    trov::ulong_to_octal(h.ustar.t_devminor, static_cast<uint32_t>(rnd(0x300000)), 7);
    // Damage done before the checksum is covered by it, so the odd byte can get past verification
    // to the decoder.
    if (rnd(8) == 0) h.t_block[rnd(BLOCK)] = static_cast<char>(rnd(256));
    trov::write_checksum(h.t_block);
    // Some damage after the checksum: the verification must catch it.
    if (rnd(12) == 0) h.t_block[rnd(BLOCK)] = static_cast<char>(rnd(256));
    out.append(h.t_block, BLOCK);
    out += data;
    // Padding follows the real data, not the declared size: 12 bytes get 500 zeros, and the outer
    // modulo gives a full block none.
    out.append((BLOCK - data.size() % BLOCK) % BLOCK, '\0');
}

// One cpio member: fixed part (sometimes damaged), name, padding, data.
inline void add_cpio_member(std::string& out, uint64_t& s, int layout) {
    auto rnd = [&](uint64_t n) { return n ? splitmix(s) % n : 0; };
    static const unsigned modes[] = {0100644, 040755, 0120777, 020640, 060600, 010644, 0140755, 0};
    std::string name = rnd(8) ? "dir/" + std::string(rnd(300), 'n') : std::string(rnd(8) ? "TRAILER!!!" : "");
    std::string data(rnd(3) ? rnd(1500) : 0, 'd');
    uint64_t namesize = rnd(10) ? name.size() + 1 : splitmix(s) >> rnd(64);
    uint64_t filesize = rnd(10) ? data.size() : splitmix(s) >> rnd(64);
    uint64_t mode = modes[rnd(8)], nlink = rnd(4), ino = rnd(5), mtime = splitmix(s);
    // The longest header is 6 + 13 * 8 = 110 characters, plus the NUL that snprintf writes.
    char h[111];
    // pad is the alignment less one, used as a mask; 0 means no padding.
    int size = 0, pad = 0;
    if (layout == 0) {
        bool little = rnd(2);
        // 32-bit values take two words, high half first in either byte order; the loop keeps only
        // the low 16 bits of each word.
        uint64_t w[13] = {070707, rnd(3), ino, mode, rnd(70000), rnd(70000), nlink, rnd(70000), mtime >> 16, mtime,
                          namesize, filesize >> 16, filesize};
        for (int i = 0; i < 13; i++) {
            h[2 * i + (little ? 1 : 0)] = static_cast<char>((w[i] >> 8) & 0xFF);
            h[2 * i + (little ? 0 : 1)] = static_cast<char>(w[i] & 0xFF);
        }
        size = 26;
        pad = 1;
    } else if (layout == 1) {
        // The masks hold the values to 6 and 11 octal digits; a wider one would shift the later
        // fields and break the fixed 76.
        std::snprintf(h, sizeof h, "070707%06o%06o%06o%06o%06o%06o%06o%011llo%06o%011llo", unsigned(rnd(3)),
                      unsigned(ino), unsigned(mode), unsigned(rnd(70000)), unsigned(rnd(70000)), unsigned(nlink),
                      unsigned(rnd(70000)), static_cast<unsigned long long>(mtime & 0x1FFFFFFFF),
                      unsigned(namesize & 0777777), static_cast<unsigned long long>(filesize & 0x1FFFFFFFF));
        size = 76;
    } else {
        std::snprintf(h, sizeof h, "%s%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x",
                      layout == 2 ? "070701" : "070702", unsigned(ino), unsigned(mode), unsigned(rnd(70000)),
                      unsigned(rnd(70000)), unsigned(nlink), unsigned(mtime), unsigned(filesize), 8u, 1u,
                      unsigned(rnd(300)), unsigned(rnd(300)), unsigned(namesize), 0u);
        size = 110;
        pad = 3;
    }
    if (rnd(8) == 0) h[rnd(static_cast<uint64_t>(size))] = static_cast<char>(rnd(256));
    out.append(h, static_cast<size_t>(size));
    out += name;
    out += '\0';
    // Negating and masking gives the distance to the next boundary: 110 + 10 + 1 = 121 with mask 3
    // adds 3 bytes, reaching 124.
    out.append(static_cast<size_t>((-(size + static_cast<int64_t>(name.size()) + 1)) & pad), '\0');
    out += data;
    out.append(static_cast<size_t>((-static_cast<int64_t>(data.size())) & pad), '\0');
}

inline std::vector<unsigned char> make_input(uint64_t seed) {
    uint64_t s = seed;
    auto rnd = [&](uint64_t n) { return n ? splitmix(s) % n : 0; };
    std::string out;
    if (rnd(3) == 0) {
        int layout = static_cast<int>(rnd(4));
        for (uint64_t n = 1 + rnd(6); n > 0; n--) add_cpio_member(out, s, layout);
        out.append(BLOCK, '\0');
        // The new length is at most the old one, so this only truncates, possibly to nothing.
        if (rnd(4) == 0) out.resize(rnd(out.size() + 1));
        // Clearing the top three bits leaves the header type to detection and keeps the listing
        // and extraction targets from sealing blocks, which would overwrite cpio bytes.
        out += static_cast<char>(rnd(256) & 0x1F);
        return std::vector<unsigned char>(out.begin(), out.end());
    }
    for (uint64_t n = 1 + rnd(6); n > 0; n--) add_member(out, s);
    if (rnd(3)) out.append(rnd(2) ? 2 * BLOCK : BLOCK, '\0');
    if (rnd(4) == 0) out.resize(rnd(out.size() + 1));
    // Swaps byte pairs for the reversed-order tar types. It must come before the options byte,
    // which would otherwise be swapped too; an odd last byte stays put.
    if (rnd(6) == 0)
        for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
    out += static_cast<char>(rnd(256));
    return std::vector<unsigned char>(out.begin(), out.end());
}


}  // namespace archive_inputs
