/*
 * Keeps the single growable buffer that header records share: a reserve makes room behind the used
 * bytes without advancing `used`, which is left to the caller, and save and restore let one header
 * be worked on while another waits.
 */
#include "formats/pax/xheader_buffer.h"

#include <cstdlib>
#include <unistd.h>

#include "base/messages.h"

namespace trov {
namespace {

XhdrBuffer g_buffer;

std::size_t page_size() {
    static const std::size_t size = [] {
        long n = sysconf(_SC_PAGESIZE);
        return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
    }();
    return size;
}

}  // namespace

XhdrBuffer& xhdr_buffer() { return g_buffer; }

char* xhdr_reserve(std::size_t more) {
    XhdrBuffer& b = g_buffer;
    if (b.size - b.used < more) {
        std::size_t page = page_size();
        // With 4096-byte pages a request for 5000 grows the block by 8192. The realloc may move
        // it, so pointers into the buffer do not outlive a reserve.
        std::size_t grow = (more + page - 1) / page * page;
        void* p = std::realloc(b.data, b.size + grow);
        if (!p) fatal_sys("Cannot realloc memory for %s.\n", "growable xheader");
        b.data = static_cast<char*>(p);
        b.size += grow;
    }
    return b.data + b.used;
}

XhdrBuffer xhdr_save() {
    XhdrBuffer saved = g_buffer;
    g_buffer = XhdrBuffer{};
    return saved;
}

void xhdr_restore(const XhdrBuffer& saved) {
    std::free(g_buffer.data);
    g_buffer = saved;
}

std::size_t xhdr_used() { return g_buffer.used; }

void xhdr_release() {
    std::free(g_buffer.data);
    g_buffer = XhdrBuffer{};
}

}  // namespace trov
