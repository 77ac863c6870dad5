// The shared pseudo-random generator.
#include "std/win32/random.h"

#include <ctime>
#include <random>

#include "std/base/init.h"
#include "std/time/time.h"

namespace {

// Seeded with the generator's default seed until the framework's start-up
// re-seeds it.  Constructed on first use, never destroyed.
std::mt19937& Generator() {
    static std::mt19937* const s_pGenerator = new std::mt19937;
    return *s_pGenerator;
}

}  // namespace

uint32_t QZSTD_Random() {
    QZSTD::GlobalLockGuard lock;
    return static_cast<uint32_t>(Generator()());
}

int32_t QZSTD_RandomRange(int32_t nLow, int32_t nHigh) {
    const int64_t nSpan = static_cast<int64_t>(nHigh) - static_cast<int64_t>(nLow) + 1;
    const uint64_t nDraw = QZSTD_Random();
    // The product is taken as the unsigned 64-bit value it is for any span
    // (a negative span wraps as the 32-bit original's arithmetic does).
    const uint64_t nOffset = (static_cast<uint64_t>(nSpan) * nDraw) >> 32;
    return static_cast<int32_t>(static_cast<uint32_t>(nLow) + static_cast<uint32_t>(nOffset));
}

void QZSTD_SeedRandom() {
    const uint32_t nSeed = GetCurrentThreadId() * QZSTD::GetTickCounter()->GetTicks32() +
                           static_cast<uint32_t>(std::time(nullptr));
    QZSTD::GlobalLockGuard lock;
    Generator().seed(nSeed);
}
