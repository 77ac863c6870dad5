// Counting allocations at malloc, for tests of paths that must not
// allocate.  A test binary links the library qz_malloc_count, which wraps
// malloc (-Wl,--wrap=malloc), so every operator new of the process that
// goes through the layer's replacement is seen.
#pragma once

#include <cstddef>
#include <functional>

namespace QZTEST {

// The malloc calls of the process while fn runs, and the bytes they asked
// for (calloc and realloc are not counted).
struct MallocTally {
    size_t nCalls = 0;
    size_t nBytes = 0;
};
MallocTally TallyMallocs(const std::function<void()>& fn);

// The mallocs of the process while fn runs.
size_t CountMallocs(const std::function<void()>& fn);

// False where counting cannot see operator new (under AddressSanitizer, whose
// operator new bypasses the wrapped malloc): such a test should skip.
bool MallocCountingWorks();

}  // namespace QZTEST
