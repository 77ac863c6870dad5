// Counting allocations at malloc, for tests of paths that must not
// allocate.  A test binary links the library qz_malloc_count, which wraps
// malloc (-Wl,--wrap=malloc), so every operator new of the process that
// goes through the layer's replacement is seen.
#pragma once

#include <cstddef>
#include <functional>

namespace QZTEST {

// The mallocs of the process while fn runs.
size_t CountMallocs(const std::function<void()>& fn);

// False where counting cannot see operator new (under AddressSanitizer, whose
// operator new bypasses the wrapped malloc): such a test should skip.
bool MallocCountingWorks();

}  // namespace QZTEST
