/*
 * Checks which blocks, heaps and page regions the memory calls hand out, accept and refuse. The
 * heap tests make their own heaps, change them, and compare what a full walk finds with the
 * pointers they kept. Refused calls are judged by their return value and often by the last error,
 * which is state shared between calls, so it is usually cleared first. Valid calls then follow on
 * the same blocks or region to show that the refusals changed nothing. The page test swaps the
 * mmap entry of the system call table at its end to reach the out-of-memory path.
 */
#include "win/memory.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/syscalls.h"

namespace {

// Starts from a zeroed entry and lets HeapWalk advance it: the entry carries the position, so it
// must not be reset between calls. The set lets callers compare which blocks exist without
// depending on the walk's order.
std::set<void*> WalkBlocks(HANDLE hHeap) {
    std::set<void*> blocks;
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(hHeap, &entry)) {
        EXPECT_EQ(entry.wFlags, PROCESS_HEAP_ENTRY_BUSY);
        blocks.insert(entry.lpData);
    }
    // The loop ends on any FALSE. This code marks the normal end of the walk, while a refused
    // position gives 87.
    EXPECT_EQ(GetLastError(), 259u);
    return blocks;
}

TEST(HeapTest, AllocWalkValidateFree) {
    HANDLE hHeap = HeapCreate(0, 0, 0);
    ASSERT_NE(hHeap, nullptr);
    auto* pZeroed = static_cast<unsigned char*>(HeapAlloc(hHeap, HEAP_ZERO_MEMORY, 1000));
    void* pPlain = HeapAlloc(hHeap, 0, 24);
    // A request for zero bytes still yields a block of its own, which is walked and destroyed like
    // the others.
    void* pEmpty = HeapAlloc(hHeap, 0, 0);
    ASSERT_TRUE(pZeroed && pPlain && pEmpty);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(pZeroed[i], 0) << i;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pPlain) % 16, 0u);

    EXPECT_EQ(WalkBlocks(hHeap), (std::set<void*>{pZeroed, pPlain, pEmpty}));
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(hHeap, &entry) && entry.lpData != pZeroed) {
    }
    // The walk reports the size asked for: rounding 1000 up to a multiple of 16 would show 1008
    // here.
    EXPECT_EQ(entry.cbData, 1000u);

    // With a null pointer the whole heap is checked, otherwise just the one block.
    EXPECT_TRUE(HeapValidate(hHeap, 0, nullptr));
    EXPECT_TRUE(HeapValidate(hHeap, 0, pPlain));
    EXPECT_TRUE(HeapFree(hHeap, 0, pPlain));
    // From here on pPlain is used as a bare address and is never read through.
    EXPECT_FALSE(HeapValidate(hHeap, 0, pPlain));
    EXPECT_EQ(WalkBlocks(hHeap), (std::set<void*>{pZeroed, pEmpty}));
    EXPECT_TRUE(HeapFree(hHeap, 0, nullptr)) << "null is a no-op";

    // A walk that continues from a block that has gone is refused.
    entry = {};
    entry.lpData = pPlain;
    // Cleared so that the 87 below can come from this walk alone.
    SetLastError(0);
    EXPECT_FALSE(HeapWalk(hHeap, &entry));
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_TRUE(HeapDestroy(hHeap));
}

// Freeing a block the heap does not hold (again, from another heap, from
// malloc, inside a block) is refused without reading it: the sanitizer
// tree fails on any read of a freed block.
TEST(HeapTest, DoubleAndForeignFreeReturnFalse) {
    HANDLE hHeap = HeapCreate(0, 0, 0);
    HANDLE hOther = HeapCreate(0, 0, 0);
    void* pFreed = HeapAlloc(hHeap, 0, 64);
    ASSERT_TRUE(HeapFree(hHeap, 0, pFreed));
    void* pOthers = HeapAlloc(hOther, 0, 64);
    void* pMalloc = malloc(64);
    char* pLive = static_cast<char*>(HeapAlloc(hHeap, 0, 64));
    // In order: a block already freed, a block of another heap, a malloc block, and an address 8
    // bytes into a live block.
    for (void* p : {pFreed, pOthers, pMalloc, static_cast<void*>(pLive + 8)}) {
        SetLastError(0);
        EXPECT_FALSE(HeapFree(hHeap, 0, p));
        EXPECT_EQ(GetLastError(), 87u);
        EXPECT_FALSE(HeapValidate(hHeap, 0, p));
    }
    // Each remaining block is still accepted by its real owner, so the refused calls above
    // released nothing.
    EXPECT_TRUE(HeapFree(hOther, 0, pOthers));
    EXPECT_TRUE(HeapFree(hHeap, 0, pLive));
    free(pMalloc);
    EXPECT_TRUE(HeapDestroy(hOther));
    EXPECT_TRUE(HeapDestroy(hHeap));
}

// Thousands of blocks of mixed sizes (the registry's tables grow, blocks
// share and leave probe runs), freed in a scrambled order: every live block
// stays known and walked once, every freed one is refused.
TEST(HeapTest, ManyBlocksFreedInAnyOrder) {
    HANDLE hHeap = HeapCreate(0, 0, 0);
    std::vector<void*> blocks;
    for (size_t i = 0; i < 6000; ++i) {
        // Sizes run from 16 to 515 bytes: i = 14 gives 518 % 500 = 18, so 34 bytes.
        blocks.push_back(HeapAlloc(hHeap, 0, 16 + (i * 37) % 500));
        ASSERT_NE(blocks.back(), nullptr);
    }
    EXPECT_EQ(WalkBlocks(hHeap), std::set<void*>(blocks.begin(), blocks.end()));
    std::vector<void*> freed;
    std::vector<void*> live;
    for (size_t i = 0; i < blocks.size(); ++i) {
        // Every third block, picked by a stride that scrambles the order.
        void* p = blocks[(i * 1237) % blocks.size()];
        // The stride 1237 shares no factor with 6000, so each block is picked exactly once: i = 1
        // takes block 1237, i = 5 takes 6185 % 6000 = 185. This leaves 2000 blocks freed and 4000
        // live. A new block count must stay coprime to the stride, or blocks would repeat.
        if (i % 3 == 0) {
            ASSERT_TRUE(HeapFree(hHeap, 0, p));
            freed.push_back(p);
        } else {
            live.push_back(p);
        }
    }
    // Nothing is allocated after the frees above, so this heap cannot have handed a freed address
    // out again.
    for (void* p : freed) EXPECT_FALSE(HeapFree(hHeap, 0, p));
    for (void* p : live) EXPECT_TRUE(HeapValidate(hHeap, 0, p));
    EXPECT_EQ(WalkBlocks(hHeap), std::set<void*>(live.begin(), live.end()));
    for (void* p : live) ASSERT_TRUE(HeapFree(hHeap, 0, p));
    EXPECT_TRUE(WalkBlocks(hHeap).empty());
    EXPECT_TRUE(HeapDestroy(hHeap));
}

TEST(HeapTest, DestroyedUnknownAndProcessHeaps) {
    HANDLE hHeap = HeapCreate(0, 0, 0);
    void* p = HeapAlloc(hHeap, 0, 16);
    ASSERT_TRUE(HeapDestroy(hHeap)) << "frees the live block too";
    int notAHeap = 0;
    // A destroyed heap, an address that never was a heap and null must all be refused in the same
    // way.
    for (HANDLE h : {hHeap, static_cast<HANDLE>(&notAHeap), static_cast<HANDLE>(nullptr)}) {
        EXPECT_EQ(HeapAlloc(h, 0, 16), nullptr);
        SetLastError(0);
        EXPECT_FALSE(HeapFree(h, 0, p));
        EXPECT_EQ(GetLastError(), 6u);
        EXPECT_FALSE(HeapValidate(h, 0, nullptr));
        EXPECT_FALSE(HeapDestroy(h));
        EXPECT_EQ(GetLastError(), 6u);
    }
    HANDLE hProcessHeap = GetProcessHeap();
    ASSERT_NE(hProcessHeap, nullptr);
    EXPECT_EQ(GetProcessHeap(), hProcessHeap);
    EXPECT_FALSE(HeapDestroy(hProcessHeap));
    // Allocated after the refused destroy, because the process heap has to stay usable.
    void* q = HeapAlloc(hProcessHeap, 0, 8);
    EXPECT_TRUE(HeapFree(hProcessHeap, 0, q));
    EXPECT_FALSE(CloseHandle(hProcessHeap)) << "a heap is not a kernel handle";
}

TEST(HeapTest, MaximumSizeBoundsLiveBlocks) {
    HANDLE hHeap = HeapCreate(0, 0, 100);
    void* p = HeapAlloc(hHeap, 0, 60);
    ASSERT_NE(p, nullptr);
    // 60 + 60 = 120 exceeds the limit of 100.
    EXPECT_EQ(HeapAlloc(hHeap, 0, 60), nullptr);
    // Added to the 60 live bytes, SIZE_MAX would wrap round to 59 and seem to fit, so the limit
    // check has to withstand overflow.
    EXPECT_EQ(HeapAlloc(hHeap, 0, SIZE_MAX), nullptr);
    EXPECT_TRUE(HeapFree(hHeap, 0, p));
    // The freed 60 bytes no longer count, and a request equal to the limit still fits.
    EXPECT_NE(HeapAlloc(hHeap, 0, 100), nullptr);
    EXPECT_TRUE(HeapDestroy(hHeap));
    HANDLE hGrowable = HeapCreate(0, 0, 0);
    // Without a limit, the size arithmetic itself must not wrap: adding more than 8 bytes to this
    // request would.
    EXPECT_EQ(HeapAlloc(hGrowable, 0, SIZE_MAX - 8), nullptr);
    HeapDestroy(hGrowable);
}

TEST(HeapTest, ThreadsShareOneHeap) {
    HANDLE hHeap = HeapCreate(0, 0, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([hHeap] {
            std::vector<void*> blocks;
            for (int i = 0; i < 2000; ++i) {
                blocks.push_back(HeapAlloc(hHeap, HEAP_ZERO_MEMORY, 8 + i % 64));
                // Frees 667 of the 2000 blocks at once and keeps 1333 for the end, so allocations
                // and frees of the four threads interleave.
                if (i % 3 == 0) {
                    EXPECT_TRUE(HeapFree(hHeap, 0, blocks.back()));
                    blocks.pop_back();
                }
            }
            for (void* p : blocks) EXPECT_TRUE(HeapFree(hHeap, 0, p));
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(WalkBlocks(hHeap).empty());
    HeapDestroy(hHeap);
}

// Stands in for mmap and fails as the real call does, with errno set, because VirtualAlloc must
// turn that into null and a last error.
void* FailMap(void*, size_t, int, int, int, off_t) {
    errno = ENOMEM;
    return MAP_FAILED;
}

TEST(VirtualAllocTest, PagesAndTheirRelease) {
    auto* p = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, 10000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(p[i], 0);
    // Writes the last byte requested, which lies in the third 4096-byte page.
    p[9999] = 1;
    SetLastError(0);
    EXPECT_FALSE(VirtualFree(p + 4096, 0, MEM_RELEASE)) << "not the start of a region";
    EXPECT_EQ(GetLastError(), 487u);
    // MEM_RELEASE gives back a whole region and takes only size 0, even when the size passed is
    // the one allocated.
    EXPECT_FALSE(VirtualFree(p, 10000, MEM_RELEASE));
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));
    EXPECT_EQ(GetLastError(), 487u);

    // Each row spoils one argument of a call that is otherwise valid: size, address, type, an
    // extra type flag, protection. The address p is already released, so it is refused for being
    // given at all.
    struct Row {
        LPVOID pAddress;
        SIZE_T cb;
        DWORD dwType;
        DWORD dwProtect;
    } bad[] = {
        {nullptr, 0, MEM_COMMIT, PAGE_READWRITE},
        {p, 4096, MEM_COMMIT, PAGE_READWRITE},
        {nullptr, 4096, 0, PAGE_READWRITE},
        {nullptr, 4096, MEM_COMMIT | 0x100000, PAGE_READWRITE},
        {nullptr, 4096, MEM_COMMIT, 0x40},
    };
    for (const Row& row : bad) {
        SetLastError(0);
        EXPECT_EQ(VirtualAlloc(row.pAddress, row.cb, row.dwType, row.dwProtect), nullptr);
        EXPECT_EQ(GetLastError(), 87u);
    }

    QZPLAT::ScopedSysCall fail(&QZPLAT::g_sys.mmap, &FailMap);
    // The arguments are valid, so the call gets as far as mmap and the error is 8, not the 87 of
    // the rows above.
    EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), 8u);
}

}  // namespace
