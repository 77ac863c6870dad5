// Params container hot paths: adding entries, lookups, enumeration, Clone and
// Compare of a tree, and strings-pool acquire/release across threads.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "std/par/params.h"
#include "std/par/strpool.h"

namespace {

using QZSTD::CAutoPtr;

// Gives n distinct names in a scattered but repeatable order. 7919 is prime and divides none of
// the sizes used here, so i * 7919 % n visits each number below n once. For n = 100 the numbers
// run 0, 19, 38, 57, 76, 95, 14 and so on.
std::vector<std::wstring> MakeNames(size_t n) {
    std::vector<std::wstring> names;
    names.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        names.push_back(L"parameter_" + std::to_wstring(i * 7919 % n));
    }
    return names;
}

CAutoPtr<QZPAR::Value> Int(int32_t n) {
    CAutoPtr<QZPAR::IntValue> p;
    QZPAR::CreateIntValue(n, p.Out());
    // Detach empties p, so its destructor does not release the object that the returned base-class
    // pointer now carries.
    return CAutoPtr<QZPAR::Value>(p.Detach());
}

CAutoPtr<QZPAR::Params> Filled(const std::vector<std::wstring>& names) {
    CAutoPtr<QZPAR::Params> p;
    CreateParamsContainer(p.Out());
    // One value object serves all the names, so filling does not pay for creating a value per
    // entry.
    CAutoPtr<QZPAR::Value> pValue = Int(1);
    for (const auto& name : names) {
        p->AddValue(name.c_str(), pValue);
    }
    return p;
}

void BM_AddValue(benchmark::State& state) {
    const auto names = MakeNames(static_cast<size_t>(state.range(0)));
    CAutoPtr<QZPAR::Value> pValue = Int(1);
    for (auto _ : state) {
        // A fresh container per pass, as a second pass over the same one would meet names already
        // present. Its creation and release are therefore part of the measured time, while the
        // names and the value are made beforehand.
        CAutoPtr<QZPAR::Params> p;
        CreateParamsContainer(p.Out());
        for (const auto& name : names) {
            p->AddValue(name.c_str(), pValue);
        }
        benchmark::DoNotOptimize(p.Get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddValue)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_Lookup(benchmark::State& state) {
    const bool bHit = state.range(0) != 0;
    const auto names = MakeNames(10000);
    CAutoPtr<QZPAR::Params> p = Filled(names);
    std::vector<std::wstring> keys = names;
    if (!bHit) {
        for (auto& key : keys) {
            // "parameter_19" becomes "parameter_19_absent", which MakeNames never produces. A
            // missing key thus shares its whole beginning with a present one.
            key += L"_absent";
        }
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p->DoesExist(keys[i].c_str()));
        // Walks through all 10000 keys and wraps from index 9999 to 0, so the lookups do not keep
        // hitting one entry.
        i = (i + 1) % keys.size();
    }
    state.SetLabel(bHit ? "hit" : "miss");
}
BENCHMARK(BM_Lookup)->Arg(1)->Arg(0);

// Lives on the benchmark's stack, so AddRef and Release return a constant and never delete it.
// Summing the types gives each call a result that is used after the loop.
class CountingCallback : public QZPAR::EnumValuesCallback {
public:
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    bool QueryInterface(const char*, void**) override { return false; }
    void OnValue(const wchar_t*, QZPAR::Value* pValue) override { m_nSum += pValue->GetType(); }
    uint64_t m_nSum = 0;
};

void BM_Enumerate(benchmark::State& state) {
    CAutoPtr<QZPAR::Params> p = Filled(MakeNames(10000));
    CAutoPtr<QZPAR::EnumValues> pEnum;
    // The enumerator is another interface of the same container, asked for by name. pEnum is
    // declared after p and is therefore released before it.
    p->QueryInterface("QZPAR::EnumValues", reinterpret_cast<void**>(pEnum.Out()));
    CountingCallback callback;
    for (auto _ : state) {
        pEnum->EnumerateValues(&callback);
    }
    benchmark::DoNotOptimize(callback.m_nSum);
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Enumerate)->Unit(benchmark::kMicrosecond);

// 10 x 10 nested containers of 100 values each: 10,000 values in 3 levels.
CAutoPtr<QZPAR::Params> Tree() {
    const auto leafNames = MakeNames(100);
    CAutoPtr<QZPAR::Params> pRoot;
    CreateParamsContainer(pRoot.Out());
    for (int i = 0; i < 10; ++i) {
        CAutoPtr<QZPAR::Params> pMiddle;
        CreateParamsContainer(pMiddle.Out());
        for (int j = 0; j < 10; ++j) {
            CAutoPtr<QZPAR::Params> pLeaf;
            CreateParamsContainer(pLeaf.Out());
            for (size_t k = 0; k < leafNames.size(); ++k) {
                // The 100 leaves reuse the same names, and each value is the index k, 0 to 99.
                // Unlike in Filled, a new value object is created for every entry.
                pLeaf->AddValue(leafNames[k].c_str(), Int(static_cast<int32_t>(k)));
            }
            CAutoPtr<QZPAR::ParamsValue> pValue;
            QZPAR::CreateParamsValue(pLeaf, pValue.Out());
            pMiddle->AddValue((L"leaf" + std::to_wstring(j)).c_str(), pValue);
        }
        // The tree is built from the bottom up: a container has all its entries before it is
        // wrapped in a value and added to its parent.
        CAutoPtr<QZPAR::ParamsValue> pValue;
        QZPAR::CreateParamsValue(pMiddle, pValue.Out());
        pRoot->AddValue((L"middle" + std::to_wstring(i)).c_str(), pValue);
    }
    return pRoot;
}

void BM_CloneTree(benchmark::State& state) {
    CAutoPtr<QZPAR::Params> p = Tree();
    for (auto _ : state) {
        // The copy goes out of scope at the end of each pass, so the time covers releasing the
        // tree as well as cloning it.
        CAutoPtr<QZPAR::Params> pCopy;
        p->Clone(pCopy.Out());
        benchmark::DoNotOptimize(pCopy.Get());
    }
    // Counts the leaf values alone, 10 x 10 x 100; the 110 values that hold nested containers are
    // left out.
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_CloneTree)->Unit(benchmark::kMicrosecond);

void BM_CompareTree(benchmark::State& state) {
    CAutoPtr<QZPAR::Params> p = Tree();
    CAutoPtr<QZPAR::Params> pCopy;
    // Comparing with a clone, made once outside the loop, aims at the full walk: a differing tree
    // could end the comparison early.
    p->Clone(pCopy.Out());
    for (auto _ : state) {
        benchmark::DoNotOptimize(p->Compare(pCopy));
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_CompareTree)->Unit(benchmark::kMicrosecond);

void BM_AcquireRelease(benchmark::State& state) {
    QZPAR_STRPOOL::StringsPool* pPool = QZPAR_STRPOOL::GetStringsPool();
    // Each thread uses a text of its own, such as "parameter_3", so the threads share the pool but
    // not a string.
    const std::wstring text = L"parameter_" + std::to_wstring(state.thread_index());
    for (auto _ : state) {
        // No reference is kept from one pass to the next, so a pass cannot rely on a string held
        // by the one before.
        pPool->ReleaseString(pPool->AcquireString(text.c_str()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AcquireRelease)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace

// Written out instead of BENCHMARK_MAIN because the module must be up before any benchmark runs,
// and none of them initialises it. The containers are local to the benchmarks, so they are gone
// before QZPAR_Deinitialize.
int main(int argc, char** argv) {
    QZPAR_Initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QZPAR_Deinitialize();
    return 0;
}
