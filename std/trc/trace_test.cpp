/*
 * Checks how trace arguments are classified by type and that statements are dropped while no
 * output is configured. The classification is tested at compile time, so a wrong code breaks the
 * build and not the run.
 */
#include "std/trc/trace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

enum Small : uint8_t { kSmall = 3 };

TEST(TraceArgTest, TypeCodesFollowSizeAndSignedness) {
    using namespace QZSTDTRC;
    static_assert(TraceArg<int>::c_nCode == TRACE_ARG_INT);
    static_assert(TraceArg<short>::c_nCode == TRACE_ARG_INT);
    static_assert(TraceArg<unsigned char>::c_nCode == TRACE_ARG_UINT);
    static_assert(TraceArg<DWORD>::c_nCode == TRACE_ARG_UINT);
    // long is 64 bits wide here and shares its code with long long, while DWORD stays in the
    // 32-bit group.
    static_assert(TraceArg<long>::c_nCode == TRACE_ARG_INT64);
    static_assert(TraceArg<unsigned long>::c_nCode == TRACE_ARG_UINT64);
    static_assert(TraceArg<size_t>::c_nCode == TRACE_ARG_UINT64);
    static_assert(TraceArg<long long>::c_nCode == TRACE_ARG_INT64);
    static_assert(TraceArg<bool>::c_nCode == TRACE_ARG_BOOL);
    static_assert(TraceArg<float>::c_nCode == TRACE_ARG_DOUBLE);
    static_assert(TraceArg<char>::c_nCode == TRACE_ARG_CHAR);
    static_assert(TraceArg<wchar_t>::c_nCode == TRACE_ARG_WCHAR);
    static_assert(TraceArg<char*>::c_nCode == TRACE_ARG_STR);
    static_assert(TraceArg<const wchar_t*>::c_nCode == TRACE_ARG_WSTR);
    static_assert(TraceArg<const int*>::c_nCode == TRACE_ARG_POINTER);
    static_assert(TraceArg<std::nullptr_t>::c_nCode == TRACE_ARG_POINTER);
    // An enum is classified by its underlying type, here an unsigned byte.
    static_assert(TraceArg<Small>::c_nCode == TRACE_ARG_UINT);
    static_assert(std::is_same_v<TraceArg<long>::Stored, int64_t>);
    SUCCEED();
}

TEST(TraceStatementTest, DefaultStateDropsEveryStatement) {
    QZSTD::TraceInfo* pInfo = QZSTD::GetTraceInfo();
    if (pInfo != nullptr) {
        // The 7 is a marker: finding it unchanged shows that the level query returned without
        // reaching the slow lookup, which would set it to 0.
        BYTE bFound = 7;
        EXPECT_EQ(0, pInfo->GetModuleTraceLevel(L"QZSTD", bFound));
        EXPECT_EQ(7, bFound);
    }
    std::wstring s = L"text";
    QZSTDTRC::Trace(1, L"QZSTD", L"%d %ls %hs %p %I64u\n", 1, s.c_str(), "n", &s, 5ull);
    QZSTDTRC::Trace(0, L"QZSTD", L"plain\n");
    QZSTD_FlushTrace();
}

}  // namespace
