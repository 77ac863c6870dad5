// Reference counting of framework objects and framework-string allocation.
#include <benchmark/benchmark.h>

#include "std/base/chunk.h"
#include "std/base/heapstr.h"
#include "std/base/init.h"
#include "std/startup/startup.h"

namespace {

QZSTD::MemoryChunk* SharedChunk() {
    static QZSTD::MemoryChunk* const s_pChunk = [] {
        QZSTD::MemoryChunk* pChunk = nullptr;
        QZSTD_AllocMemoryChunk(16, &pChunk);
        return pChunk;
    }();
    return s_pChunk;
}

// AddRef/Release pairs on one object; with several threads they contend for
// the same count.
void BM_AddRefRelease(benchmark::State& state) {
    QZSTD::MemoryChunk* pChunk = SharedChunk();
    for (auto _ : state) {
        pChunk->AddRef();
        benchmark::DoNotOptimize(pChunk->Release());
    }
}
BENCHMARK(BM_AddRefRelease)->Threads(1)->Threads(8)->UseRealTime();

// One framework string of n characters allocated and freed.
void BM_HeapWStringAllocFree(benchmark::State& state) {
    QZSTD_Initialize();
    const std::wstring wstrSource(static_cast<size_t>(state.range(0)), L'x');
    for (auto _ : state) {
        wchar_t* pwstr =
            QZSTD_AllocWString(wstrSource.c_str(), static_cast<int32_t>(state.range(0)));
        benchmark::DoNotOptimize(pwstr);
        QZSTD_FreeWString(&pwstr);
    }
    QZSTD_Deinitialize();
}
BENCHMARK(BM_HeapWStringAllocFree)->Arg(8)->Arg(64)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
