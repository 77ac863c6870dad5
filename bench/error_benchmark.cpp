// The failure path end to end: create an error from a registered
// description, format it, throw it, catch it at a module boundary and
// release it; uncontended and with 8 threads sharing the error module.
#include <benchmark/benchmark.h>

#include "std/err/error.h"
#include "std/err/tables.h"

namespace {

void SetUpErrorModule(const benchmark::State& state) {
    if (state.thread_index() == 0) {
        QZERR_Initialize();
        QZERR_RegisterCoreTables();
    }
}

void TearDownErrorModule(const benchmark::State& state) {
    if (state.thread_index() == 0) {
        QZERR_UnregisterCoreTables();
        QZERR_Deinitialize();
    }
}

// Thrown and caught with a plain handler, as a caller inside a module does.
void BM_ThrowCatchRelease(benchmark::State& state) {
    for (auto _ : state) {
        try {
            QZERR_throwError(L"QZSTD", QZERR::c_nStdNotInitialized, nullptr, L"QZSTD::TickCount");
        } catch (QZERR::Error* pError) {
            benchmark::DoNotOptimize(pError->GetMessageText());
            pError->Release();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThrowCatchRelease)
    ->Setup(SetUpErrorModule)
    ->Teardown(TearDownErrorModule)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

// Caught at a module boundary: the converter takes its own reference.
void BM_ThrowCatchErrorsRelease(benchmark::State& state) {
    for (auto _ : state) {
        QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([] {
            QZERR_throwError(L"QZSTD", QZERR::c_nStdNotInitialized, nullptr, L"QZSTD::TickCount");
        });
        benchmark::DoNotOptimize(pError->GetMessageText());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThrowCatchErrorsRelease)
    ->Setup(SetUpErrorModule)
    ->Teardown(TearDownErrorModule)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
