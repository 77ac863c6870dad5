// Allocations of trace statements, counted at malloc (the binary is linked
// with --wrap=malloc, so every operator new of the process is seen).
#include <gtest/gtest.h>

#include <string>

#include "std/trc/trace.h"
#include "tests/support/malloc_count.h"
#include "tests/support/trace_capture.h"

namespace {

using QZTEST::CountMallocs;

TEST(TraceAllocationTest, DroppedStatementAllocatesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
#endif
    ASSERT_TRUE(QZTEST::MallocCountingWorks());
    const std::wstring wstrArg(300, L'a');
    EXPECT_EQ(0u, CountMallocs([&] {
                  for (int i = 0; i < 100; ++i) {
                      QZSTDTRC::Trace(1, L"QZSTD", L"%d %ls %hs %p %I64u\n", i, wstrArg.c_str(),
                                      "narrow", &wstrArg, 5ull);
                  }
              }));
    // Dropped by the module-level map too: the module has its own lower level.
    QZTEST::TraceCapture capture({{L"QZSTD", 2}});
    QZSTDTRC::Trace(3, L"QZSTD", L"first test after a change copies the map");
    EXPECT_EQ(0u, CountMallocs([&] { QZSTDTRC::Trace(3, L"QZSTD", L"%ls", wstrArg.c_str()); }));
    EXPECT_EQ(0u, CountMallocs([&] { QZSTDTRC::Trace(3, L"OTHER", L"%ls", wstrArg.c_str()); }));
    EXPECT_TRUE(capture.Lines().empty());
}

using QZTEST::NullSink;

TEST(TraceAllocationTest, OrdinaryStatementsReuseTheLineBuffers) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
#endif
    ASSERT_TRUE(QZTEST::MallocCountingWorks());
    NullSink sink;
    QZSTD::TraceInfo* pInfo = QZSTD::GetTraceInfo();
    pInfo->SetModuleLevel(L"QZSTD", 5);
    pInfo->SetSink(&sink);
    const std::wstring wstrLong(100000, L'x');
    QZSTDTRC::Trace(3, L"QZSTD", L"%ls", wstrLong.c_str());  // an oversized one first
    QZSTDTRC::Trace(3, L"QZSTD", L"warm-up %d", 0);
    EXPECT_EQ(0u, CountMallocs([] {
                  for (int i = 0; i < 100; ++i) {
                      QZSTDTRC::Trace(3, L"QZSTD", L"statement %d of %ls %hs\n", i, L"wide",
                                      "narrow");
                  }
              }));
    pInfo->SetSink(nullptr);
    EXPECT_EQ(126, sink.m_nLines);
}

}  // namespace
