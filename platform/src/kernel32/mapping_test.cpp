#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "windows.h"

namespace {

TEST(PageFileMappingTest, NamedMappingIsSharedWithinTheProcess) {
    SetLastError(77);
    HANDLE h1 =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 12, L"QzHeap-1234");
    ASSERT_NE(h1, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    auto* p1 = static_cast<uint32_t*>(MapViewOfFile(h1, FILE_MAP_ALL_ACCESS, 0, 0, 12));
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p1[0] | p1[1] | p1[2], 0u);  // zero-filled
    p1[1] = 0xC0FFEE;

    // The same name (in another case, with "Local\") is the same section.
    HANDLE h2 = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 12,
                                   L"Local\\qzheap-1234");
    ASSERT_NE(h2, nullptr);
    EXPECT_EQ(GetLastError(), 183u);
    EXPECT_NE(h2, h1);
    auto* p2 = static_cast<uint32_t*>(MapViewOfFile(h2, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(p2, nullptr);
    EXPECT_NE(p2, p1);
    EXPECT_EQ(p2[1], 0xC0FFEEu);
    p2[2] = 7;
    EXPECT_EQ(p1[2], 7u);

    // Another name, or no name, is another section.
    HANDLE h3 =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 12, L"QzHeap-1235");
    ASSERT_NE(h3, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    auto* p3 = static_cast<uint32_t*>(MapViewOfFile(h3, FILE_MAP_ALL_ACCESS, 0, 0, 12));
    EXPECT_EQ(p3[1], 0u);

    // The section lives while a handle or a view does.
    EXPECT_TRUE(CloseHandle(h1));
    EXPECT_TRUE(UnmapViewOfFile(p1));
    EXPECT_TRUE(CloseHandle(h2));
    HANDLE h4 =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 12, L"QzHeap-1234");
    EXPECT_EQ(GetLastError(), 183u);  // p2 still maps it
    EXPECT_TRUE(CloseHandle(h4));
    EXPECT_EQ(p2[1], 0xC0FFEEu);
    EXPECT_TRUE(UnmapViewOfFile(p2));
    HANDLE h5 =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 12, L"QzHeap-1234");
    EXPECT_EQ(GetLastError(), 0u);  // gone with its last view: a new one
    auto* p5 = static_cast<uint32_t*>(MapViewOfFile(h5, FILE_MAP_ALL_ACCESS, 0, 0, 12));
    EXPECT_EQ(p5[1], 0u);
    EXPECT_TRUE(UnmapViewOfFile(p5));
    EXPECT_TRUE(UnmapViewOfFile(p3));
    EXPECT_TRUE(CloseHandle(h5));
    EXPECT_TRUE(CloseHandle(h3));
}

TEST(PageFileMappingTest, ConcurrentCreatorsAgreeOnOneSection) {
    constexpr int kThreads = 8;
    std::atomic<int> nCreated{0};
    std::vector<HANDLE> handles(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            handles[i] = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                            L"QzRace");
            if (handles[i] != nullptr && GetLastError() == 0) ++nCreated;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(nCreated.load(), 1);
    auto* p0 = static_cast<int*>(MapViewOfFile(handles[0], FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(p0, nullptr);
    *p0 = 42;
    for (HANDLE h : handles) {
        int* p = static_cast<int*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(*p, 42);
        EXPECT_TRUE(UnmapViewOfFile(p));
        EXPECT_TRUE(CloseHandle(h));
    }
    EXPECT_TRUE(UnmapViewOfFile(p0));
}

TEST(PageFileMappingTest, Errors) {
    SetLastError(0);
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), 87u);  // a page-file mapping needs a size
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, 0x40, 0, 16, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), 87u);  // unsupported protection

    HANDLE hRo = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY | SEC_COMMIT, 0,
                                    8192, nullptr);
    ASSERT_NE(hRo, nullptr);
    struct Row {
        DWORD dwAccess;
        DWORD dwOffsetLow;
        SIZE_T cb;
        DWORD dwError;
    } rows[] = {
        {FILE_MAP_WRITE, 0, 0, 5},       // write view of a read-only section
        {FILE_MAP_READ, 100, 0, 1132},   // offset not page-aligned
        {FILE_MAP_READ, 8192, 0, 5},     // offset at the end
        {FILE_MAP_READ, 4096, 4097, 5},  // beyond the end
        {0, 0, 0, 87},
    };
    for (const Row& r : rows) {
        SetLastError(0);
        EXPECT_EQ(MapViewOfFile(hRo, r.dwAccess, 0, r.dwOffsetLow, r.cb), nullptr) << r.dwAccess;
        EXPECT_EQ(GetLastError(), r.dwError) << r.dwAccess << " " << r.dwOffsetLow;
    }
    void* p = MapViewOfFile(hRo, FILE_MAP_READ, 0, 4096, 0);
    EXPECT_NE(p, nullptr);
    EXPECT_FALSE(UnmapViewOfFile(static_cast<char*>(p) + 1));
    EXPECT_EQ(GetLastError(), 487u);
    EXPECT_TRUE(UnmapViewOfFile(p));
    EXPECT_FALSE(UnmapViewOfFile(p));
    EXPECT_EQ(GetLastError(), 487u);
    EXPECT_EQ(MapViewOfFile(nullptr, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), 6u);
    EXPECT_TRUE(CloseHandle(hRo));
}

}  // namespace
