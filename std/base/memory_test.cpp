/*
 * Exercises reference-counted memory chunks and the guarded buffer, from allocation through use to
 * release. Most chunks come from the allocation functions through an out pointer and are held by a
 * CAutoPtr; the test that watches destruction builds its own counting class instead. Expected
 * failures are caught and compared by code, 1187 for a bad parameter and 1183 for memory that
 * cannot be had, and the state left behind is checked as well. A damaged guard ends the process,
 * so that case runs as a death test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "std/base/autoptr.h"
#include "std/base/chunk.h"
#include "std/base/guardbuf.h"
#include "std/err/error.h"
#include "tests/support/caught_error.h"

// Allocations that cannot succeed must return null under the address and
// thread sanitizers too, as they do without them.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace {

int g_nChunksDestroyed = 0;

class CountedChunk : public QZSTD::CMemoryChunk {
public:
    using CMemoryChunk::CMemoryChunk;
    ~CountedChunk() override { ++g_nChunksDestroyed; }
};

TEST(MemoryChunkTest, LastReleaseThroughTheSecondInterfaceDestroysOnce) {
    // The counter is global, so a repeated run in the same process would otherwise start from the
    // previous total.
    g_nChunksDestroyed = 0;
    auto* pObject = new QZSTD::RcClassImpl<CountedChunk, 1>(16);
    QZSTD::MemoryChunk* pFirst = pObject;
    QZSTD::MemoryChunk2* pSecond = nullptr;
    // The object starts with one reference and a successful query adds another, so the two
    // releases below return 1 and then 0.
    ASSERT_TRUE(pObject->QueryInterface("QZSTD::MemoryChunk2", reinterpret_cast<void**>(&pSecond)));
    // The query writes through a void**, so it must store the address of the MemoryChunk2 part
    // itself; no conversion happens afterwards.
    EXPECT_EQ(static_cast<QZSTD::MemoryChunk2*>(pObject), pSecond);
    EXPECT_EQ(pFirst->GetDataPtr(), pSecond->GetDataPtr());
    EXPECT_EQ(1, pFirst->Release());
    EXPECT_EQ(0, g_nChunksDestroyed);
    EXPECT_EQ(0, pSecond->Release());
    EXPECT_EQ(1, g_nChunksDestroyed);
}

TEST(MemoryChunkTest, QueriesAnswerTheQueryableInterfaces) {
    QZSTD::CAutoPtr<QZSTD::MemoryChunk2> pChunk;
    QZSTD_AllocMemoryChunk2(8, pChunk.Out());
    for (const char* szName : {"QZSTD::QZBaseQI", "QZSTD::MemoryChunk2"}) {
        void* pFound = nullptr;
        EXPECT_TRUE(pChunk->QueryInterface(szName, &pFound)) << szName;
        EXPECT_EQ(static_cast<void*>(pChunk.Get()), pFound);
        // Gives back the reference added by the query; without it the chunk would outlive pChunk.
        pChunk->Release();
    }
    void* pFound = nullptr;
    EXPECT_FALSE(pChunk->QueryInterface("QZSTD::MemoryChunk", &pFound));
    EXPECT_EQ(nullptr, pFound);
}

TEST(MemoryChunkTest, AllocationRefusesABadOutPointer) {
    QZSTD::CAutoPtr<QZSTD::MemoryChunk> pHeld;
    QZSTD_AllocMemoryChunk(4, pHeld.Out());
    ASSERT_EQ(4u, pHeld->GetDataSize());
    // A borrowed copy without its own reference. Because it is not null, it is refused as an out
    // pointer: overwriting it could lose a reference.
    QZSTD::MemoryChunk* pOut = pHeld;
    QZSTD::MemoryChunk2* pOut2 = nullptr;
    const std::function<void()> aCalls[] = {
        [&] { QZSTD_AllocMemoryChunk(4, &pOut); },
        [&] { QZSTD_AllocMemoryChunk(4, nullptr); },
        [&] { QZSTD_AllocMemoryChunk2(4, nullptr); },
    };
    for (const auto& fnCall : aCalls) {
        std::wstring wstrMessage;
        EXPECT_EQ(1187, QZTEST::CatchErrorCode(fnCall, &wstrMessage));
        EXPECT_EQ(L"Bad parameter \"ppChunk\"", wstrMessage);
    }
    // The refused call must not have touched the pointer it was given.
    EXPECT_EQ(pHeld.Get(), pOut);
    EXPECT_EQ(nullptr, pOut2);
}

TEST(MemoryChunkTest, UnobtainableBlockIsOutOfMemory) {
    QZSTD::MemoryChunk* pChunk = nullptr;
    EXPECT_EQ(1183, QZTEST::CatchErrorCode([&] {
                  QZSTD_AllocMemoryChunk(std::numeric_limits<size_t>::max(), &pChunk);
              }));
    EXPECT_EQ(nullptr, pChunk);
}

TEST(MemoryChunkTest, ResizeKeepsTheUsedBytes) {
    QZSTD::CAutoPtr<QZSTD::MemoryChunk2> pChunk;
    QZSTD_AllocMemoryChunk2(100, pChunk.Out());
    auto* pBytes = static_cast<unsigned char*>(pChunk->GetDataPtr());
    // Each byte holds its own offset, and 0 to 99 fit in an unsigned char, so a moved or lost byte
    // shows up.
    for (int i = 0; i < 100; ++i) {
        pBytes[i] = static_cast<unsigned char>(i);
    }
    struct Step {
        size_t cbNew;
        size_t cbKept;  // leading bytes that must be unchanged
        size_t cbAllocated;
    };
    // Starting from 100 bytes: 40 shrinks the block, a second 40 changes nothing, and 200 grows it
    // with 40 bytes kept. Size 0 keeps the 200-byte block, so the data pointer stays non-null, and
    // 150 then has no used bytes to preserve.
    const Step aSteps[] = {{40, 40, 40}, {40, 40, 40}, {200, 40, 200}, {0, 0, 200}, {150, 0, 150}};
    for (const Step& step : aSteps) {
        SCOPED_TRACE(step.cbNew);
        pChunk->Resize(step.cbNew);
        EXPECT_EQ(step.cbNew, pChunk->GetDataSize());
        EXPECT_EQ(step.cbAllocated, pChunk->GetAllocatedSize());
        ASSERT_NE(nullptr, pChunk->GetDataPtr());
        // A resize may move the block, so the earlier pointer cannot be used again.
        pBytes = static_cast<unsigned char*>(pChunk->GetDataPtr());
        for (size_t i = 0; i < step.cbKept; ++i) {
            ASSERT_EQ(i, pBytes[i]) << i;
        }
    }
    // Growing without memory leaves the chunk as it was.
    void* pBefore = pChunk->GetDataPtr();
    EXPECT_EQ(1183,
              QZTEST::CatchErrorCode([&] { pChunk->Resize(std::numeric_limits<size_t>::max()); }));
    EXPECT_EQ(pBefore, pChunk->GetDataPtr());
    EXPECT_EQ(150u, pChunk->GetDataSize());
}

TEST(GuardedBufferTest, GuardSitsBehindTheLastElement) {
    GuardedMemBuffer<wchar_t> buffer;
    wchar_t* pData = buffer.Allocate(3);
    ASSERT_NE(nullptr, pData);
    uint32_t dwGuard = 0;
    // Three wchar_t of 4 bytes put the guard at byte 12. It is read with memcpy because a guard
    // need not be aligned for uint32_t, as the 3-byte case below shows.
    std::memcpy(&dwGuard, reinterpret_cast<unsigned char*>(pData) + 12, sizeof(dwGuard));
    EXPECT_EQ(0x68983221u, dwGuard);
    EXPECT_EQ(pData + 2, buffer.At(2));
    pData[0] = pData[1] = pData[2] = L'a';
    EXPECT_FALSE(buffer.IfZeroTerminated());
    pData[2] = L'\0';
    EXPECT_TRUE(buffer.IfZeroTerminated());

    GuardedMemBuffer<char> bytes;
    char* pBytes = bytes.Allocate(3);  // unaligned guard
    std::memcpy(&dwGuard, pBytes + 3, sizeof(dwGuard));
    EXPECT_EQ(0x68983221u, dwGuard);
    bytes.Free();
    EXPECT_EQ(nullptr, bytes.GetData());
    EXPECT_EQ(0u, bytes.GetCount());
}

TEST(GuardedBufferTest, IndexPastTheCountIsABadParameter) {
    GuardedMemBuffer<void*> buffer;
    buffer.Allocate(2);
    std::wstring wstrMessage;
    // With two elements the valid indexes are 0 and 1; an index equal to the count is the first
    // one refused.
    EXPECT_EQ(1187, QZTEST::CatchErrorCode([&] { buffer.At(2); }, &wstrMessage));
    EXPECT_EQ(L"Bad parameter \"nIndex\"", wstrMessage);
}

TEST(GuardedBufferTest, FailedAllocationLeavesNothingToIndex) {
    GuardedMemBuffer<wchar_t> buffer;
    buffer.Allocate(4);
    // 2^63-1 elements of 4 bytes come to 2^65-4 bytes, more than a 64-bit size_t holds, so a
    // wrapped product must not pass for a small request.
    volatile size_t nHuge = std::numeric_limits<size_t>::max() / 2;  // not known at compile time
    EXPECT_EQ(nullptr, buffer.Allocate(nHuge));
    // The earlier block of four is not kept after the failure, so even index 0 is refused.
    EXPECT_EQ(0u, buffer.GetCount());
    EXPECT_EQ(1187, QZTEST::CatchErrorCode([&] { buffer.At(0); }));
}

TEST(GuardedBufferDeathTest, DamagedGuardIsAFatalStop) {
    // The statement runs in a child process, so its exit with code 1 does not end the test
    // program.
    EXPECT_EXIT(
        {
            GuardedMemBuffer<wchar_t> buffer;
            wchar_t* pData = buffer.Allocate(3);
            pData[3] = L'x';     // one past the end: the guard
            buffer.Allocate(5);  // frees and checks the old block first
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
