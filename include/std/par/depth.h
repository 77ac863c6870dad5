// The one bound on nesting shared by every walk over params trees: Clone,
// CloneDeep, Compare and MakeReadOnly of containers and values, and the
// binary reader, the binary writer and the params logger.
//
// A container cannot check depth where values are added (it does not know its
// parents, and params values and arrays change after they are stored), so
// each recursive walk counts its own depth instead and fails with QZSTD 1192
// beyond the bound.  The same count ends the walk of a tree that contains a
// cycle.
#pragma once

#include <cstdint>

namespace QZPAR {

// Nested containers and arrays a walk may enter, the outermost counting as
// one.
constexpr uint32_t c_nMaxNestingDepth = 256;

// Counts one level of the walk running on this thread for its lifetime.
// Construction throws QZSTD 1192 "Data is corrupted or has an unknown format"
// when the level would exceed c_nMaxNestingDepth (nothing is counted then).
class NestingGuard {
public:
    NestingGuard();
    ~NestingGuard();
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

}  // namespace QZPAR
