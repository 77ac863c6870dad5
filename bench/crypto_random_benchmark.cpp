// RAND_bytes of 32 bytes: the crypto module's method (the CryptoAPI
// provider over the kernel's generator, serialised on the global critical
// section) against OpenSSL's own generator, at 1 and 8 threads.
#include <benchmark/benchmark.h>
#include <openssl/rand.h>

#include "std/qznupwd/qznupwd.h"

namespace {

void DrawRandom(benchmark::State& state) {
    unsigned char buffer[32];
    for (auto _ : state) {
        if (RAND_bytes(buffer, sizeof buffer) != 1) state.SkipWithError("RAND_bytes failed");
        benchmark::DoNotOptimize(buffer);
    }
}

void BM_RandBytes32_ModuleMethod(benchmark::State& state) {
    if (state.thread_index() == 0) QZNUPWD_Initialize();
    DrawRandom(state);
    if (state.thread_index() == 0) QZNUPWD_Deinitialize();
}

void BM_RandBytes32_OpenSslMethod(benchmark::State& state) { DrawRandom(state); }

}  // namespace

BENCHMARK(BM_RandBytes32_ModuleMethod)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_RandBytes32_OpenSslMethod)->Threads(1)->Threads(8)->UseRealTime();

BENCHMARK_MAIN();
