// The time measurer against the level test it is built on: a measurer whose
// module level does not allow it should cost no more than the test itself,
// with the trace state at its defaults (the fast exit) and with module levels
// in use (a lookup of the module).  An enabled measurer writes its two lines
// into a sink that drops them, so the figure is the measurer's own work plus
// the formatting of the lines.
#include <benchmark/benchmark.h>

#include <optional>

#include "std/base/init.h"
#include "std/startup/startup.h"
#include "std/time/measurer.h"
#include "std/trc/trace.h"
#include "tests/support/trace_capture.h"

namespace {

using QZTEST::NullSink;

NullSink g_nullSink;

QZSTD::TraceInfo& State() { return *QZSTD::GetTraceInfo(); }

// Some other module has a level of its own: every test looks its module up.
class ModuleLevelsInUse {
public:
    ModuleLevelsInUse() { State().SetModuleLevel(L"QZOTHER", 5); }
    ~ModuleLevelsInUse() { State().SetModuleLevel(L"QZOTHER", 0); }
};

// Argument 0: the trace state at its defaults; 1: module levels in use.
void BM_LevelTest(benchmark::State& state) {
    std::optional<ModuleLevelsInUse> inUse;
    if (state.range(0) != 0) inUse.emplace();
    for (auto _ : state) {
        QZSTD::TraceInfo* pInfo = QZSTD::GetTraceInfo();
        BYTE bFound = 0;
        bool bAllowed = pInfo != nullptr && pInfo->GetModuleTraceLevel(L"QZSTD", bFound) >= 4;
        benchmark::DoNotOptimize(bAllowed);
    }
}
BENCHMARK(BM_LevelTest)->Arg(0)->Arg(1);

void BM_DisabledMeasurer(benchmark::State& state) {
    std::optional<ModuleLevelsInUse> inUse;
    if (state.range(0) != 0) inUse.emplace();
    for (auto _ : state) {
        QZDBG::CDbgTimeMeasurer3<char> measurer(L"QZSTD", "QZSTD::Step", 4);
        benchmark::DoNotOptimize(&measurer);
    }
}
BENCHMARK(BM_DisabledMeasurer)->Arg(0)->Arg(1);

void BM_EnabledMeasurerNullSink(benchmark::State& state) {
    QZSTD_Initialize();
    State().SetModuleLevel(L"QZBENCH", 3);
    State().SetSink(&g_nullSink);
    for (auto _ : state) {
        QZDBG::CDbgTimeMeasurer3<char> measurer(L"QZBENCH", "QZBENCH::Step", 3);
        benchmark::DoNotOptimize(&measurer);
    }
    State().SetSink(nullptr);
    State().SetModuleLevel(L"QZBENCH", 0);
    QZSTD_Deinitialize();
}
BENCHMARK(BM_EnabledMeasurerNullSink);

}  // namespace

BENCHMARK_MAIN();
