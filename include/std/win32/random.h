// The framework's shared pseudo-random generator: a 32-bit Mersenne twister
// for retry delays and similar jitter, not for secrets.  Every draw is
// serialised on the global critical section.
#pragma once

#include <cstdint>

// The generator's next output.
uint32_t QZSTD_Random();
// low + floor(span * r / 2^32) with span = high - low + 1 in 64 bits and r
// a draw, taken modulo 2^32: within [low, high] whenever low <= high.
int32_t QZSTD_RandomRange(int32_t nLow, int32_t nHigh);
// Re-seeds the generator from the thread id, the tick count and the time
// (a start-up stage of the framework).
void QZSTD_SeedRandom();
