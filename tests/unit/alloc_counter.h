// Counts heap allocations made through operator new anywhere in the unit
// test binary, so a test can assert that a code path allocates nothing.
// The replacement operators live in alloc_counter.cpp; there must be only
// one set of them in the binary, so tests share this one.
#pragma once
#include <cstdint>

namespace trov::testing {

uint64_t allocation_count();

// Allocations made while the object is alive.
class AllocationProbe {
public:
    AllocationProbe() : start_(allocation_count()) {}
    uint64_t count() const { return allocation_count() - start_; }

private:
    uint64_t start_;
};

}  // namespace trov::testing
