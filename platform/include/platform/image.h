// The executable's own image, as the layer sees it (implemented in
// platform/src/kernel32/module.cpp).
#pragma once

#include <cstddef>

namespace QZPLAT {

// True when the cb bytes at p lie in one read-only segment of the running
// executable (its program constants: string literals, constant tables).
// Such bytes never change while the process runs, so a cache may key on
// their address alone.  False for the heap, the stack, writable data and
// other loaded objects.  Thread-safe; allocates nothing.  The first call
// reads the executable's segments from the loader, so it must not come from
// a signal handler.
bool IsReadOnlyImageMemory(const void* p, size_t cb) noexcept;

}  // namespace QZPLAT
