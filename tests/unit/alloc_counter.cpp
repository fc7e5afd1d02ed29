/*
 * Replaces the global operator new and delete for the whole binary and counts each request for
 * memory. The new forms go through counted_alloc, and allocation_count reads the total, which only
 * grows.
 */
#include "alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Relaxed order is enough because the counter guards no other data.
std::atomic<uint64_t> g_allocations{0};

void* counted_alloc(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the throwing form would take for a failure, so one byte is
    // requested instead.
    return std::malloc(size ? size : 1);
}

void* counted_alloc_or_throw(std::size_t size) {
    void* p = counted_alloc(size);
    if (!p) throw std::bad_alloc();
    return p;
}
}  // namespace

uint64_t trov::testing::allocation_count() {
    return g_allocations.load(std::memory_order_relaxed);
}

// Every ordinary form is replaced so that allocation and release always pair
// malloc with free (the sanitizer runtime checks that they match).
void* operator new(std::size_t size) { return counted_alloc_or_throw(size); }
void* operator new[](std::size_t size) { return counted_alloc_or_throw(size); }
// The nothrow forms hand a null from malloc to the caller.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
