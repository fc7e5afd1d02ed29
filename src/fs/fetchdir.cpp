/*
 * Turns a directory into one growing heap buffer and offers a sorted view and a merge over such
 * buffers. Both readers pass each entry to a Listing, one from the opendir stream, one from raw
 * getdents64 records, and hand its buffer to the caller. sortdir returns pointers into that
 * buffer, so the listing must stay allocated and unmoved while the view is in use.
 */
#include "fs/fetchdir.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#include "base/alloc.h"

namespace trov {
namespace {

size_t page_size() {
    static const size_t size = [] {
        long n = sysconf(_SC_PAGESIZE);
        return n > 0 ? static_cast<size_t>(n) : size_t{4096};
    }();
    return size;
}

// The initial 2 bytes become 64; sizes then double up to a page and grow by whole pages. With
// 4096-byte pages: 2, 64, 128 ... 4096, 8192, 12288.
size_t next_listing_capacity(size_t cap) {
    if (cap <= 63) cap = 32;
    return cap < page_size() ? cap * 2 : cap + page_size();
}

// Counts elements of 8 bytes, so the step is one page of inode numbers: 512 with 4096-byte pages.
size_t next_inode_capacity(size_t cap) {
    size_t step = page_size() / 8;
    return cap < step ? cap * 2 : cap + step;
}

bool is_dot_or_dotdot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Flag byte, name and its NUL.
size_t entry_size(const char* p) { return 1 + std::strlen(p + 1) + 1; }

// A listing as it grows.
class Listing {
public:
    // There is no destructor: the buffers either pass to the caller through finish or are freed by
    // release.
    Listing(uint64_t** inodes, bool types) : types_(types) {
        buf_ = static_cast<char*>(alloc_or_die(cap_, "fetchdir"));
        buf_[0] = buf_[1] = '\0';
        if (inodes) {
            icap_ = 32;
            ino_ = static_cast<uint64_t*>(alloc_or_die(icap_ * sizeof *ino_, "fetchdir"));
        }
    }
    void add(const char* name, uint64_t ino, unsigned char type) {
        if (is_dot_or_dotdot(name)) return;
        size_t len = std::strlen(name);
        // A record takes len + 2 bytes and finish writes one more NUL, so len + 4 covers both with
        // a byte to spare. A 3-letter name in a new buffer asks for 7.
        if (cap_ - used_ < len + 4) {
            while (cap_ - used_ < len + 4) cap_ = next_listing_capacity(cap_);
            buf_ = static_cast<char*>(realloc_or_die(buf_, cap_, "fetchdir"));
        }
        // The flag byte must not be 0, which would read as the end of the listing; the + 1 turns
        // DT_DIR (4) into 5.
        buf_[used_] = static_cast<char>(types_ ? type + 1 : 1);
        std::memcpy(buf_ + used_ + 1, name, len + 1);
        used_ += len + 2;
        if (ino_) {
            if (static_cast<size_t>(n_) == icap_) {
                icap_ = next_inode_capacity(icap_);
                ino_ = static_cast<uint64_t*>(realloc_or_die(ino_, icap_ * sizeof *ino_, "fetchdir"));
            }
            ino_[n_] = ino;
        }
        n_++;
    }
    char* finish(int* count, size_t* length, uint64_t** inodes) {
        buf_[used_] = '\0';
        if (count) *count = n_;
        if (length) *length = used_ + 1;
        if (inodes) *inodes = ino_;
        return buf_;
    }
    void release() {
        std::free(buf_);
        std::free(ino_);
    }

private:
    bool types_;
    char* buf_ = nullptr;
    size_t cap_ = 2, used_ = 0;
    uint64_t* ino_ = nullptr;
    size_t icap_ = 0;
    int n_ = 0;
};

}  // namespace

char* fetchdir(const char* path, int* count, size_t* length, uint64_t** inodes) {
    DIR* dir = opendir(path);
    if (!dir) return nullptr;
    Listing listing(inodes, false);
    while (const dirent* d = readdir(dir)) listing.add(d->d_name, d->d_ino, d->d_type);
    closedir(dir);
    return listing.finish(count, length, inodes);
}

// The walk reads thousands of directories: straight from the descriptor,
// without the stream's own copy, examination and flags.
char* fetchdir_fd(int fd, int* count, size_t* length, uint64_t** inodes) {
    // Per thread (the walk's lookahead lists directories too), and made at
    // first use: static thread storage is cleared at every start-up.
    struct alignas(dirent64) Chunk {
        char bytes[32768];
    };
    thread_local std::unique_ptr<Chunk> own;
    if (!own) own.reset(new Chunk);
    char* chunk = own->bytes;
    Listing listing(inodes, true);
    for (;;) {
        // Reading starts at the descriptor's current offset and leaves it at the end, so listing
        // the same fd again needs a rewind first.
        ssize_t got = getdents64(fd, chunk, sizeof own->bytes);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            listing.release();
            errno = e;
            return nullptr;
        }
        for (ssize_t off = 0; off < got;) {
            const auto* d = reinterpret_cast<const dirent64*>(chunk + off);
            listing.add(d->d_name, d->d_ino, d->d_type);
            off += d->d_reclen;
        }
    }
    return listing.finish(count, length, inodes);
}

// A count that is not negative must match the listing: the view is filled by stepping over that
// many entries without looking for the closing NUL.
char** sortdir(char* listing, int* count) {
    int n = count ? *count : -1;
    if (n < 0) {
        n = 0;
        for (const char* p = listing; *p; p += entry_size(p)) n++;
        if (count) *count = n;
    }
    char** view = static_cast<char**>(alloc_or_die((static_cast<size_t>(n) + 1) * sizeof(char*), "sortdir"));
    char* p = listing;
    for (int i = 0; i < n; i++) {
        view[i] = p;
        p += entry_size(p);
    }
    view[n] = nullptr;
    // strcmp orders by unsigned bytes.
    std::sort(view, view + n, [](const char* a, const char* b) { return std::strcmp(a + 1, b + 1) < 0; });
    return view;
}

// Steps through both views together, which works only if both are in sortdir's order; flag bytes
// are not compared. A = {a, c} and B = {b, c} put a in only_a and b in only_b and return 2.
int compare_dir(int count_a, int count_b, char* const* sorted_a, char* const* sorted_b, char** only_a,
                char** only_b, int* n_only_a, int* n_only_b) {
    int i = 0, j = 0, na = 0, nb = 0;
    auto take_a = [&] {
        if (only_a) only_a[na] = sorted_a[i];
        na++, i++;
    };
    auto take_b = [&] {
        if (only_b) only_b[nb] = sorted_b[j];
        nb++, j++;
    };
    while (i < count_a && j < count_b) {
        int cmp = std::strcmp(sorted_a[i] + 1, sorted_b[j] + 1);
        if (cmp == 0)
            i++, j++;
        else if (cmp < 0)
            take_a();
        else
            take_b();
    }
    while (i < count_a) take_a();
    while (j < count_b) take_b();
    if (n_only_a) *n_only_a = na;
    if (n_only_b) *n_only_b = nb;
    return na + nb;
}

}  // namespace trov
