// The wide formatter on a trace-like statement, against glibc's swprintf
// with the equivalent glibc format (glibc reads "%s" as narrow text).
#include <benchmark/benchmark.h>

#include <cwchar>
#include <string>

#include "platform/wformat.h"

namespace {

// All four benchmarks format these same arguments. The swprintf result is "QZSTD_IO 123456
// 0000BEEF std/io/file_ops.cpp", 44 characters, well inside the buffer of 256.
const wchar_t* const c_szwModule = L"QZSTD_IO";
const int c_nCount = 123456;
const unsigned c_nFlags = 0xBEEFu;
const char* const c_szFile = "std/io/file_ops.cpp";

void BM_WFormatBuffer(benchmark::State& state) {
    wchar_t buf[256];
    for (auto _ : state) {
        size_t n = QZPLAT::WFormatBuffer(buf, 256, L"%ls %d %08X %hs", c_szwModule, c_nCount,
                                         c_nFlags, c_szFile);
        // Length and buffer both count as used, so the compiler cannot discard the formatting as
        // dead work.
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_WFormatBuffer);

void BM_WFormatString(benchmark::State& state) {
    std::wstring s;
    for (auto _ : state) {
        // In libstdc++ clear() keeps the capacity, so storage gained in the first pass can serve
        // the later ones.
        s.clear();
        QZPLAT::WFormat(s, L"%ls %d %08X %hs", c_szwModule, c_nCount, c_nFlags, c_szFile);
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_WFormatString);

void BM_WFormatTypedBuffer(benchmark::State& state) {
    wchar_t buf[256];
    for (auto _ : state) {
        // The argument types are spelled out in the WArgList template arguments and must match the
        // format in order. The temporary list lives until the end of this full expression, long
        // enough for the call.
        size_t n =
            QZPLAT::WFormatTypedBuffer(buf, 256, L"%ls %d %08X %hs",
                                       QZPLAT::WArgList<const wchar_t*, int, unsigned, const char*>(
                                           c_szwModule, c_nCount, c_nFlags, c_szFile));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_WFormatTypedBuffer);

void BM_GlibcSwprintf(benchmark::State& state) {
    wchar_t buf[256];
    for (auto _ : state) {
        // The result is an int because swprintf reports failure, including a buffer that is too
        // small, as a negative value.
        int n =
            std::swprintf(buf, 256, L"%ls %d %08X %s", c_szwModule, c_nCount, c_nFlags, c_szFile);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_GlibcSwprintf);

}  // namespace

BENCHMARK_MAIN();
