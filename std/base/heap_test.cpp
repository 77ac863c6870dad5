/*
 * Checks the framework heap, its strings and its string arrays through their public functions, and
 * reads block sizes and headers directly to pin the memory layout. Tests on the fixture run
 * between QZSTD_Initialize and QZSTD_Deinitialize, while the one without it shows what happens
 * when no heap exists. Sharing is tried with a second module object in the same process and with
 * forked children. Fatal stops are observed as exit code 1 of a death-test process. The
 * new-handler tests share two global counters, which they set before use.
 */
#include "std/base/heap.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <limits>

#include "std/base/heapstr.h"
#include "std/base/init.h"
#include "std/err/error.h"
#include "std/err/tables.h"
#include "std/startup/startup.h"
#include "tests/support/caught_error.h"
#include "tests/support/child_process.h"

namespace {

// The size the heap gave the block that starts at pBlock; 0 when it has none.
size_t BlockSize(const void* pBlock) {
    // A zeroed entry tells HeapWalk to start at the first element of the heap.
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(QZSTD_GetFrameworkHeap(), &entry)) {
        if (entry.lpData == pBlock) {
            return entry.cbData;
        }
    }
    return 0;
}

int g_nNewHandlerCalls = 0;
int g_nNewHandlerRetries = 0;

// Asks for a retry during the first g_nNewHandlerRetries calls, then gives up. With 2 retries,
// calls 1 and 2 return 1 and call 3 returns 0.
int CountingNewHandler(size_t) {
    ++g_nNewHandlerCalls;
    return g_nNewHandlerCalls <= g_nNewHandlerRetries ? 1 : 0;
}

class FrameworkHeapTest : public ::testing::Test {
protected:
    void SetUp() override { QZSTD_Initialize(); }
    void TearDown() override { QZSTD_Deinitialize(); }
};

TEST_F(FrameworkHeapTest, StringBlocksHoldHeaderCharactersAndZero) {
    struct Case {
        const wchar_t* szwSource;
        int32_t nLength;
        const wchar_t* szwExpected;
    };
    const Case aCases[] = {
        {L"", 0, L""},
        {L"abc", 3, L"abc"},
        {L"abcdef", 3, L"abc"},
        {L"ab", 5, L"ab"},  // the source's zero ends the copy; the rest is zero
        {L"\U0001F600x", 2, L"\U0001F600x"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.nLength);
        wchar_t* pwstr = QZSTD_AllocWString(c.szwSource, c.nLength);
        const QZSTD::HeapWString* pHeader = QZSTD::HeapWString::FromChars(pwstr);
        // The block is an 8-byte header plus 4 bytes for each character and the closing zero:
        // length 3 gives 8 + 4 * 4 = 24.
        EXPECT_EQ(8 + 4 * (static_cast<size_t>(c.nLength) + 1), BlockSize(pHeader));
        EXPECT_EQ(0x0F4B78C3, pHeader->m_nMagic);
        EXPECT_EQ(c.nLength, QZSTD_GetWStringLength(pwstr));
        EXPECT_STREQ(c.szwExpected, pwstr);
        // Runs from the end of the visible text through the terminator; for "ab" with length 5 it
        // checks indexes 2 to 5.
        for (int32_t i = static_cast<int32_t>(std::wcslen(c.szwExpected)); i <= c.nLength; ++i) {
            EXPECT_EQ(L'\0', pwstr[i]);
        }
        QZSTD_FreeWString(&pwstr);
        EXPECT_EQ(nullptr, pwstr);
    }
    // With no source only the length and the closing zero are set, so the four characters
    // themselves are not checked.
    wchar_t* pUnset = QZSTD_AllocWString(nullptr, 4);
    EXPECT_EQ(4, QZSTD_GetWStringLength(pUnset));
    EXPECT_EQ(L'\0', pUnset[4]);
    QZSTD_FreeWString(&pUnset);
    QZSTD_FreeWString(&pUnset);  // holds null: nothing to do
}

TEST_F(FrameworkHeapTest, AssignReplacesTheHeldString) {
    wchar_t* pwstr = nullptr;
    QZSTD_AssignWString(&pwstr, L"first");
    EXPECT_STREQ(L"first", pwstr);
    QZSTD_AssignWString(&pwstr, L"second one");
    EXPECT_STREQ(L"second one", pwstr);
    EXPECT_EQ(10, QZSTD_GetWStringLength(pwstr));
    // Works only because the copy is made before the held string is freed.
    QZSTD_AssignWString(&pwstr, pwstr);  // from itself
    EXPECT_STREQ(L"second one", pwstr);
    std::wstring wstrMessage;
    // The null source is refused before anything is freed, so pwstr still owns its string and is
    // released below.
    EXPECT_EQ(1187,
              QZTEST::CatchErrorCode([&] { QZSTD_AssignWString(&pwstr, nullptr); }, &wstrMessage));
    EXPECT_EQ(L"Bad parameter \"szwSource\"", wstrMessage);
    QZSTD_FreeWString(&pwstr);
}

TEST_F(FrameworkHeapTest, BadStringLengthsAreRefused) {
    std::wstring wstrMessage;
    EXPECT_EQ(1187, QZTEST::CatchErrorCode([] { QZSTD_AllocWString(L"x", -1); }, &wstrMessage));
    EXPECT_EQ(L"Bad parameter \"nLength\"", wstrMessage);
}

TEST_F(FrameworkHeapTest, ArraysHoldCountPlusOneNullSlots) {
    QZSTD::WStringArray arr;
    QZSTD_AllocWStringArray(0, arr);
    ASSERT_NE(nullptr, arr.m_pwstr);
    EXPECT_EQ(0, arr.m_nwstr);
    // Even a count of 0 allocates one slot, the closing null.
    EXPECT_EQ(sizeof(wchar_t*), BlockSize(arr.m_pwstr));
    EXPECT_EQ(nullptr, arr.m_pwstr[0]);
    QZSTD_FreeWStringArray(arr);

    QZSTD_AllocWStringArray(3, arr);
    EXPECT_EQ(3, arr.m_nwstr);
    // Slot 1 stays null, so the final free also has to cope with a gap.
    QZSTD_AssignWString(&arr.m_pwstr[0], L"a");
    QZSTD_AssignWString(&arr.m_pwstr[2], L"c");
    EXPECT_EQ(nullptr, arr.m_pwstr[3]);

    // A count without a pointer passes the first check and so reaches the one on m_nwstr.
    QZSTD::WStringArray counted;
    counted.m_nwstr = 1;
    struct Case {
        QZSTD::WStringArray* pArr;
        int32_t nCount;
        const wchar_t* szwMessage;
    };
    QZSTD::WStringArray empty;
    const Case aCases[] = {
        {&arr, 1, L"Bad parameter \"arr.m_pwstr\""},
        {&counted, 1, L"Bad parameter \"arr.m_nwstr\""},
        {&empty, -1, L"Bad parameter \"nCount\""},
    };
    for (const Case& c : aCases) {
        std::wstring wstrMessage;
        EXPECT_EQ(1187, QZTEST::CatchErrorCode([&] { QZSTD_AllocWStringArray(c.nCount, *c.pArr); },
                                               &wstrMessage));
        EXPECT_EQ(c.szwMessage, wstrMessage);
    }
    QZSTD_FreeWStringArray(arr);
    EXPECT_EQ(nullptr, arr.m_pwstr);
    EXPECT_EQ(0, arr.m_nwstr);
}

TEST_F(FrameworkHeapTest, NewHandlerIsAskedUntilItGivesUp) {
    const _PNH pfnOld = _set_new_handler(CountingNewHandler);
    g_nNewHandlerCalls = 0;
    g_nNewHandlerRetries = 2;
    // No heap can satisfy this size, so each attempt fails and the handler is consulted: two
    // retries and one refusal make three calls.
    EXPECT_EQ(nullptr, QZSTD_HeapAlloc(std::numeric_limits<size_t>::max()));
    EXPECT_EQ(3, g_nNewHandlerCalls);
    _set_new_handler(nullptr);
    EXPECT_EQ(nullptr, QZSTD_HeapAlloc(std::numeric_limits<size_t>::max()));
    _set_new_handler(pfnOld);
    void* p = QZSTD_HeapAlloc(16);
    EXPECT_NE(nullptr, p);
    QZSTD_HeapFree(p);
    QZSTD_HeapFree(nullptr);
}

TEST_F(FrameworkHeapTest, SecondModuleSharesTheHeap) {
    const HANDLE hHeap = QZSTD_GetFrameworkHeap();
    ASSERT_NE(nullptr, hHeap);
    // Another module object in the same process builds the same object names and so opens the same
    // mapping. The count of 2 is the framework's own attachment plus this one.
    QZSTD::FrameworkHeapModule other;
    other.Attach();
    EXPECT_EQ(hHeap, other.GetHeap());
    EXPECT_EQ(2, other.GetView()->nModules);
    other.Detach();
    EXPECT_EQ(nullptr, other.GetView());
    EXPECT_TRUE(HeapValidate(hHeap, 0, nullptr));  // the heap survives the first detach
    wchar_t* pwstr = QZSTD_AllocWString(L"still here", 10);
    QZSTD_FreeWString(&pwstr);
    other.Detach();  // not attached: nothing happens
}

// The heap belongs to the process that made it: a forked child that shuts
// the framework down leaves the parent's heap as it was, and the parent
// shutting down leaves the child's.
TEST_F(FrameworkHeapTest, ForkedChildAndParentKeepTheirOwnHeaps) {
    const HANDLE hHeap = QZSTD_GetFrameworkHeap();
    wchar_t* pwstrBefore = QZSTD_AllocWString(L"before", 6);
    // The child's shutdown lowers the count and destroys the heap in its own copy only.
    QZTEST::Child quitter = QZTEST::ForkChild([] {
        QZSTD_Deinitialize();
        return 0;
    });
    ASSERT_EQ(0, quitter.Wait());
    QZSTD::FrameworkHeapModule other;
    other.Attach();
    EXPECT_EQ(hHeap, other.GetHeap());
    // Had the child's detach reached the parent's view, the count would have dropped to 0 and this
    // attach would have made it 1.
    EXPECT_EQ(2, other.GetView()->nModules);
    other.Detach();
    wchar_t* pwstrAfter = QZSTD_AllocWString(L"after", 5);
    QZSTD_FreeWString(&pwstrAfter);

    QZTEST::Pipe parentDone;
    QZTEST::Child stayer = QZTEST::ForkChild([&] {
        // Waits until the parent has shut down, so the allocations below prove the child's heap is
        // independent. Exit code 10 marks a failed hand-over.
        if (parentDone.Receive() != 'd') return 10;
        wchar_t* pwstr = QZSTD_AllocWString(L"child", 5);
        QZSTD_FreeWString(&pwstr);
        QZSTD_FreeWString(&pwstrBefore);  // the child's copy of the block
        return 0;
    });
    QZSTD_FreeWString(&pwstrBefore);
    QZSTD_Deinitialize();
    parentDone.Send('d');
    EXPECT_EQ(0, stayer.Wait());
    // Balances the shutdown above, since TearDown deinitialises once more.
    QZSTD_Initialize();
}

TEST(FrameworkHeapOffTest, WithoutHeapAllocationFailsAtOnce) {
    // The error tables without the framework, so the message can be read.
    QZERR_Initialize();
    QZERR_RegisterCoreTables();
    const _PNH pfnOld = _set_new_handler(CountingNewHandler);
    g_nNewHandlerCalls = 0;
    // A generous retry allowance, so that a handler call made by mistake would show in the
    // counter, which must still be 0 at the end.
    g_nNewHandlerRetries = 1000;
    EXPECT_EQ(nullptr, QZSTD_GetFrameworkHeap());
    EXPECT_EQ(nullptr, QZSTD_HeapAlloc(8));
    std::wstring wstrMessage;
    EXPECT_EQ(1183, QZTEST::CatchErrorCode([] { QZSTD_AllocWString(L"x", 1); }, &wstrMessage));
    EXPECT_EQ(L"Not enough memory", wstrMessage);
    QZSTD::WStringArray arr;
    EXPECT_EQ(1183, QZTEST::CatchErrorCode([&] { QZSTD_AllocWStringArray(2, arr); }));
    EXPECT_EQ(0, g_nNewHandlerCalls);
    _set_new_handler(pfnOld);
    QZERR_UnregisterCoreTables();
    QZERR_Deinitialize();
}

using FrameworkHeapDeathTest = FrameworkHeapTest;

// The second pointer still holds the old address after the first free has cleared pwstr, so the
// null check does not catch it and the block check must.
TEST_F(FrameworkHeapDeathTest, SecondFreeIsAFatalStop) {
    EXPECT_EXIT(
        {
            wchar_t* pwstr = QZSTD_AllocWString(L"once", 4);
            wchar_t* pCopy = pwstr;
            QZSTD_FreeWString(&pwstr);
            QZSTD_FreeWString(&pCopy);
        },
        ::testing::ExitedWithCode(1), "");
}

// Magic and length are damaged in separate runs, because either one alone must stop the process.
TEST_F(FrameworkHeapDeathTest, DamagedHeaderIsAFatalStop) {
    EXPECT_EXIT(
        {
            wchar_t* pwstr = QZSTD_AllocWString(L"abc", 3);
            QZSTD::HeapWString::FromChars(pwstr)->m_nMagic = 0;
            QZSTD_FreeWString(&pwstr);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            wchar_t* pwstr = QZSTD_AllocWString(L"abc", 3);
            QZSTD::HeapWString::FromChars(pwstr)->m_nLength = -1;
            QZSTD_FreeWString(&pwstr);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(FrameworkHeapDeathTest, ForeignBlockIsAFatalStop) {
    EXPECT_EXIT(
        {
            static wchar_t aBlock[8] = {};
            wchar_t* pwstr = aBlock + 2;
            QZSTD_FreeWString(&pwstr);
        },
        ::testing::ExitedWithCode(1), "");
    // A non-null address gets past the early return and must be refused by HeapFree itself.
    EXPECT_EXIT(QZSTD_HeapFree(reinterpret_cast<void*>(16)), ::testing::ExitedWithCode(1), "");
}

}  // namespace
