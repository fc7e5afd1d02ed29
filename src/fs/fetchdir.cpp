#include "fs/fetchdir.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

size_t next_listing_capacity(size_t cap) {
    if (cap <= 63) cap = 32;
    return cap < page_size() ? cap * 2 : cap + page_size();
}

size_t next_inode_capacity(size_t cap) {
    size_t step = page_size() / 8;
    return cap < step ? cap * 2 : cap + step;
}

bool is_dot_or_dotdot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Flag byte, name and its NUL.
size_t entry_size(const char* p) { return 1 + std::strlen(p + 1) + 1; }

// Reads and closes dir; with types the flag bytes carry d_type + 1.
char* read_listing(DIR* dir, int* count, size_t* length, uint64_t** inodes, bool types = false) {
    size_t cap = 2, used = 0;
    char* buf = static_cast<char*>(alloc_or_die(cap, "fetchdir"));
    buf[0] = buf[1] = '\0';
    size_t icap = 0;
    uint64_t* ino = nullptr;
    if (inodes) {
        icap = 32;
        ino = static_cast<uint64_t*>(alloc_or_die(icap * sizeof *ino, "fetchdir"));
    }
    int n = 0;
    while (const dirent* d = readdir(dir)) {
        if (is_dot_or_dotdot(d->d_name)) continue;
        size_t len = std::strlen(d->d_name);
        if (cap - used < len + 4) {
            while (cap - used < len + 4) cap = next_listing_capacity(cap);
            buf = static_cast<char*>(realloc_or_die(buf, cap, "fetchdir"));
        }
        buf[used] = static_cast<char>(types ? d->d_type + 1 : 1);
        std::memcpy(buf + used + 1, d->d_name, len + 1);
        used += len + 2;
        if (ino) {
            if (static_cast<size_t>(n) == icap) {
                icap = next_inode_capacity(icap);
                ino = static_cast<uint64_t*>(realloc_or_die(ino, icap * sizeof *ino, "fetchdir"));
            }
            ino[n] = d->d_ino;
        }
        n++;
    }
    closedir(dir);
    buf[used] = '\0';
    if (count) *count = n;
    if (length) *length = used + 1;
    if (inodes) *inodes = ino;
    return buf;
}

}  // namespace

char* fetchdir(const char* path, int* count, size_t* length, uint64_t** inodes) {
    DIR* dir = opendir(path);
    if (!dir) return nullptr;
    return read_listing(dir, count, length, inodes);
}

char* fetchdir_fd(int fd, int* count, size_t* length, uint64_t** inodes) {
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    DIR* dir = fdopendir(own);
    if (!dir) {
        close(own);
        return nullptr;
    }
    return read_listing(dir, count, length, inodes, true);
}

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
