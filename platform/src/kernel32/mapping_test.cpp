/*
 * Exercises the Win32 file-mapping calls of a layer built on POSIX, first on sections backed by no
 * file and then on real files in temporary directories. Most tests follow one path: create a
 * mapping from a handle, take views of it, store or read through the views, then check what other
 * views, handles, processes or the file itself can see. Failures are checked by their exact
 * last-error number, so that number has to be read before another call can replace it. Tests that
 * involve a second process fork it and order the steps with pipes, since the outcome depends on
 * who acts first.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "file_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "windows.h"

namespace {

// Follows one named section from its first creation to its end. Last error is what tells a new
// section (0) from an opened one (183, ERROR_ALREADY_EXISTS), because both cases return a usable
// handle.
TEST(PageFileMappingTest, NamedMappingIsSharedWithinTheProcess) {
    // A nonzero start value proves that a successful creation itself sets last error to 0, which
    // callers need to tell the two cases apart.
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
    // A size of 0 maps from the offset to the end of the section, so this view reaches p2[2] just
    // as the explicit 12 bytes did.
    auto* p2 = static_cast<uint32_t*>(MapViewOfFile(h2, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(p2, nullptr);
    // The views have different addresses but the same memory, so the stores below must show up in
    // both directions.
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
    // From here the section is held by h2 and p2; once h2 is closed as well, p2 alone keeps the
    // name and the contents alive.
    EXPECT_TRUE(UnmapViewOfFile(p1));
    EXPECT_TRUE(CloseHandle(h2));
    HANDLE h4 =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 12, L"QzHeap-1234");
    EXPECT_EQ(GetLastError(), 183u);  // p2 still maps it
    EXPECT_TRUE(CloseHandle(h4));
    EXPECT_EQ(p2[1], 0xC0FFEEu);
    EXPECT_TRUE(UnmapViewOfFile(p2));
    // No handle or view of the old section is left, so the same name has to give zeroed memory,
    // not the 0xC0FFEE stored earlier.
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

// A forked child has its own copy of each page-file section: its views, old
// and new, share with each other and not with the parent's.
TEST(PageFileMappingTest, ForkedChildHasItsOwnSections) {
    // The handle and its view exist before the fork, so the child can use both h and p from its
    // copy of the parent's memory.
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, L"QzFork-1");
    ASSERT_NE(h, nullptr);
    auto* p = static_cast<uint32_t*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 8));
    ASSERT_NE(p, nullptr);
    p[0] = 1;
    QZTEST::Pipe parentWrote;
    QZTEST::Child child = QZTEST::ForkChild([&] {
        // Waiting for 'w' makes the child look only after the parent has stored 3. Still finding 1
        // then proves the separation; without the wait, 1 could merely mean that the parent was
        // late. Exit codes 10 and 11 tell which of the two checks failed.
        if (parentWrote.Receive() != 'w' || p[0] != 1) return 10;
        p[1] = 2;
        // A view made after the fork must show both the value from before it (1) and the child's
        // own store (2), so it has to map the child's copy and not the parent's section.
        auto* pNew = static_cast<uint32_t*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 8));
        return pNew != nullptr && pNew[0] == 1 && pNew[1] == 2 ? 0 : 11;
    });
    p[0] = 3;
    parentWrote.Send('w');
    EXPECT_EQ(child.Wait(), 0);
    // The child stored 2 here in its own copy, and the parent must still see the initial zero.
    EXPECT_EQ(p[1], 0u);
    EXPECT_TRUE(UnmapViewOfFile(p));
    EXPECT_TRUE(CloseHandle(h));
}

// Eight threads race to create one name. Exactly one may see last error 0, and all eight handles
// must lead to the same memory.
TEST(PageFileMappingTest, ConcurrentCreatorsAgreeOnOneSection) {
    constexpr int c_nThreads = 8;
    std::atomic<int> nCreated{0};
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them; no lock is needed.
    std::vector<HANDLE> handles(c_nThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < c_nThreads; ++i) {
        threads.emplace_back([&, i] {
            handles[i] = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                            L"QzRace");
            // Last error belongs to the calling thread, so it is read here, right after the
            // creation; the main thread could not ask for it after the join.
            if (handles[i] != nullptr && GetLastError() == 0) ++nCreated;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(nCreated.load(), 1);
    auto* p0 = static_cast<int*>(MapViewOfFile(handles[0], FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(p0, nullptr);
    *p0 = 42;
    // The first round closes handles[0], the handle p0 was mapped from. The view p0 stays valid
    // until it is unmapped after the loop.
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
    // Cleared first, so the 87 below must come from the failed creation.
    SetLastError(0);
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), 87u);  // a page-file mapping needs a size
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, 0x40, 0, 16, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), 87u);  // unsupported protection

    // Two 4096-byte pages, which puts the limits of the rows below at 8192.
    HANDLE hRo = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY | SEC_COMMIT, 0,
                                    8192, nullptr);
    ASSERT_NE(hRo, nullptr);
    // One refused view per row: the access, offset and size passed to MapViewOfFile, and the last
    // error it must leave. In the fourth row 4096 + 4097 = 8193, one byte more than the section
    // holds.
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
        // Reset for each row, because neighbouring rows expect the same code 5 and a leftover
        // value would hide a call that sets none.
        SetLastError(0);
        EXPECT_EQ(MapViewOfFile(hRo, r.dwAccess, 0, r.dwOffsetLow, r.cb), nullptr) << r.dwAccess;
        EXPECT_EQ(GetLastError(), r.dwError) << r.dwAccess << " " << r.dwOffsetLow;
    }
    // Offset 4096 is accepted, so offsets need page alignment here, not the 64 KiB granularity
    // that Windows asks for.
    void* p = MapViewOfFile(hRo, FILE_MAP_READ, 0, 4096, 0);
    EXPECT_NE(p, nullptr);
    // A view is released only by its exact start address. An address inside it is refused and
    // leaves the view mapped, as the successful unmap that follows shows.
    EXPECT_FALSE(UnmapViewOfFile(static_cast<char*>(p) + 1));
    EXPECT_EQ(GetLastError(), 487u);
    EXPECT_TRUE(UnmapViewOfFile(p));
    EXPECT_FALSE(UnmapViewOfFile(p));
    EXPECT_EQ(GetLastError(), 487u);
    EXPECT_EQ(MapViewOfFile(nullptr, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), 6u);
    EXPECT_TRUE(CloseHandle(hRo));
}

using namespace QZFILETEST;

// Opens with full sharing cannot fail for a sharing conflict among themselves, so a refusal in the
// tests below comes from the mapping rules.
const DWORD c_dwShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

TEST(FileMappingTest, WriteViewsChangeTheFileCopyViewsDoNot) {
    QZTEST::TempDir dir;
    // 10000 bytes take three pages, the last of them partly filled, so the views below end in the
    // middle of a page.
    std::string content(10000, 'a');
    QZTEST::WriteFile(dir / "f", content);
    HANDLE hFile = Open(dir / "f", GENERIC_READ | GENERIC_WRITE, c_dwShareAll, OPEN_EXISTING);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);

    HANDLE hMap = CreateFileMappingW(hFile, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    ASSERT_NE(hMap, nullptr);
    char* pWrite = static_cast<char*>(MapViewOfFile(hMap, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(pWrite, nullptr);
    pWrite[0] = 'W';
    EXPECT_TRUE(CloseHandle(hMap));

    // A copy-on-write mapping made while the write view of the same file is still live. It grants
    // copy views but refuses FILE_MAP_WRITE with 5.
    hMap = CreateFileMappingW(hFile, nullptr, PAGE_WRITECOPY, 0, 0, nullptr);
    ASSERT_NE(hMap, nullptr);
    EXPECT_EQ(MapViewOfFile(hMap, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), 5u);
    char* pCopy = static_cast<char*>(MapViewOfFile(hMap, FILE_MAP_COPY, 0, 4096, 0));
    ASSERT_NE(pCopy, nullptr);
    pCopy[0] = 'C';
    // pCopy starts at file offset 4096, so pCopy[0] and pWrite[4096] are the same file byte. The
    // private store of 'C' must not reach the shared view.
    EXPECT_EQ(pWrite[4096], 'a');
    EXPECT_TRUE(CloseHandle(hMap));

    // Both views outlive the mapping and the file handle.
    EXPECT_TRUE(CloseHandle(hFile));
    pWrite[1] = 'X';
    EXPECT_EQ(pCopy[0], 'C');
    EXPECT_EQ(pCopy[10000 - 4096 - 1], 'a');  // to the end of the file
    content[0] = 'W';
    content[1] = 'X';
    // The file must differ from its first contents in just the two bytes stored through pWrite. It
    // is read while that view is still mapped, so the stores are visible without an unmap or a
    // flush.
    EXPECT_EQ(QZTEST::ReadFile(dir / "f"), content);
    EXPECT_TRUE(UnmapViewOfFile(pCopy));
    // The whole recorded length is gone, up to the view's last page.
    EXPECT_NE(msync(pCopy + 4096 - 1, 1, MS_ASYNC), 0);
    EXPECT_TRUE(UnmapViewOfFile(pWrite));
    // msync fails on an unmapped page, which tests for the page without touching it. Offset 8192
    // starts the third page, so the unmap must have covered the partly filled tail too.
    EXPECT_NE(msync(pWrite + 8192, 1, MS_ASYNC), 0);
}

TEST(FileMappingTest, SizesAndOffsets) {
    QZTEST::TempDir dir;
    HANDLE hFile = Open(dir / "f", GENERIC_READ | GENERIC_WRITE, c_dwShareAll, CREATE_NEW);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    // An empty file cannot be mapped at its own size.
    for (DWORD protect : {PAGE_READONLY, PAGE_READWRITE, PAGE_WRITECOPY}) {
        // Size 0 means the current size of the file, which is 0 here, so there is nothing to map
        // whatever the protection.
        EXPECT_EQ(CreateFileMappingW(hFile, nullptr, protect, 0, 0, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), 1006u);
    }
    // Beyond the end: read-only and copy mappings fail, read-write grows.
    EXPECT_TRUE(Write(hFile, "abc"));
    EXPECT_EQ(CreateFileMappingW(hFile, nullptr, PAGE_READONLY, 0, 100, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), 8u);
    EXPECT_EQ(CreateFileMappingW(hFile, nullptr, PAGE_WRITECOPY, 0, 100, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), 8u);
    // The file holds 3 bytes and the mapping asks for 100. Only read-write protection may extend
    // the file, and the size check below sees 100 at once.
    HANDLE hMap = CreateFileMappingW(hFile, nullptr, PAGE_READWRITE, 0, 100, nullptr);
    ASSERT_NE(hMap, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(GetFileSize(hFile, nullptr), 100u);
    EXPECT_TRUE(CloseHandle(hMap));

    // A 64-bit offset into a sparse file beyond 4 GiB.
    const off_t c_nFar = 0x100000000LL;
    ASSERT_EQ(SetFilePointer(hFile, 0, nullptr, FILE_BEGIN), 0u);
    LONG high = 1;
    // The high part 1 and the low part 4096 make 0x100001000, one page past 4 GiB. Setting the end
    // there extends the file without writing the gap.
    ASSERT_EQ(SetFilePointer(hFile, 4096, &high, FILE_BEGIN), 4096u);
    ASSERT_TRUE(SetEndOfFile(hFile));
    LARGE_INTEGER far;
    far.QuadPart = c_nFar;
    ASSERT_TRUE(SetFilePointerEx(hFile, far, nullptr, FILE_BEGIN));
    ASSERT_TRUE(Write(hFile, "far"));
    hMap = CreateFileMappingW(hFile, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(hMap, nullptr);
    // The high half of the offset is 1 and the low half 0, so the view begins at 4 GiB and covers
    // the file's last page. An offset cut to 32 bits would show the start of the file, "abc",
    // instead.
    const char* p = static_cast<const char*>(MapViewOfFile(hMap, FILE_MAP_READ, 1, 0, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, 3), "far");
    EXPECT_EQ(MapViewOfFile(hMap, FILE_MAP_READ, 1, 4096, 1), nullptr);  // at the end
    EXPECT_EQ(GetLastError(), 5u);
    EXPECT_TRUE(UnmapViewOfFile(p));
    EXPECT_TRUE(CloseHandle(hMap));
    EXPECT_TRUE(CloseHandle(hFile));
}

// A view over file pages that a truncation has removed would fault on access, so shrinking has to
// be refused while a view exists. Both ways to shrink are tried: SetEndOfFile, and an open that
// truncates.
TEST(FileMappingTest, ShrinkingAMappedFileIsRefused) {
    QZTEST::TempDir dir;
    std::string path = dir / "f";
    QZTEST::WriteFile(path, std::string(8192, 'm'));
    HANDLE hFile = Open(path, GENERIC_READ | GENERIC_WRITE, c_dwShareAll, OPEN_EXISTING);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    HANDLE hMap = CreateFileMappingW(hFile, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const char* p = static_cast<const char*>(MapViewOfFile(hMap, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(CloseHandle(hMap));  // the view alone keeps the refusal

    EXPECT_EQ(SetFilePointer(hFile, 100, nullptr, FILE_BEGIN), 100u);
    EXPECT_FALSE(SetEndOfFile(hFile));
    EXPECT_EQ(GetLastError(), 1224u);
    for (DWORD disposition : {CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        EXPECT_EQ(Open(path, GENERIC_WRITE, c_dwShareAll, disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), 1224u);
    }
    // Reading the last of the 8192 bytes shows that none of the refused calls had cut the file
    // before failing.
    EXPECT_EQ(p[8191], 'm');  // the view is still whole
    // Growing is fine.
    EXPECT_EQ(SetFilePointer(hFile, 9000, nullptr, FILE_BEGIN), 9000u);
    EXPECT_TRUE(SetEndOfFile(hFile));
    // Unmapping the only view lifts the refusal, so the same move to 100 that failed above now
    // succeeds.
    EXPECT_TRUE(UnmapViewOfFile(p));
    EXPECT_EQ(SetFilePointer(hFile, 100, nullptr, FILE_BEGIN), 100u);
    EXPECT_TRUE(SetEndOfFile(hFile));
    EXPECT_TRUE(CloseHandle(hFile));
    HANDLE h = Open(path, GENERIC_WRITE, c_dwShareAll, TRUNCATE_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
}

// Another process of the layer maps the file: every shrinking fails with
// 1224 and its view stays whole (a truncation would kill it with SIGBUS on
// its next read); growing is fine, and once its mapping is gone the file
// shrinks again.
TEST(FileMappingTest, ShrinkingAFileAnotherProcessMapsIsRefused) {
    QZTEST::TempDir dir;
    const std::string path = dir / "f";
    QZTEST::WriteFile(path, std::string(65536, 'm'));
    QZTEST::Pipe mapped, done;
    QZTEST::Child mapper = QZTEST::ForkChild([&] {
        HANDLE hFile = Open(path, GENERIC_READ, c_dwShareAll, OPEN_EXISTING);
        HANDLE hMap = CreateFileMappingW(hFile, nullptr, PAGE_READONLY, 0, 0, nullptr);
        // Volatile makes the read after the wait a real load from the mapped page, not a value the
        // compiler kept from earlier.
        const volatile char* p =
            static_cast<const char*>(MapViewOfFile(hMap, FILE_MAP_READ, 0, 0, 0));
        CloseHandle(hMap);
        // With both handles closed, the view alone must protect the file from the other process.
        CloseHandle(hFile);
        mapped.Send(p != nullptr ? 'm' : 'F');
        done.Receive();
        return p[65535] == 'm' ? 0 : 1;
    });
    mapped.CloseWrite();
    done.CloseRead();
    // The attempts to shrink must not start before the child's view exists, or they would rightly
    // succeed.
    ASSERT_EQ(mapped.Receive(), 'm');
    for (DWORD disposition : {TRUNCATE_EXISTING, CREATE_ALWAYS}) {
        SetLastError(0);
        EXPECT_EQ(Open(path, GENERIC_WRITE, c_dwShareAll, disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), 1224u) << disposition;
    }
    HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, c_dwShareAll, OPEN_EXISTING);
    EXPECT_EQ(SetFilePointer(h, 100, nullptr, FILE_BEGIN), 100u);
    EXPECT_FALSE(SetEndOfFile(h));
    EXPECT_EQ(GetLastError(), 1224u);
    EXPECT_EQ(SetFilePointer(h, 70000, nullptr, FILE_BEGIN), 70000u);
    EXPECT_TRUE(SetEndOfFile(h)) << "growing";
    // Sent only after all attempts, so the child's read of byte 65535 checks the view after them.
    // The child never unmaps; its exit ends the mapping, which is why the parent waits for it
    // before shrinking again.
    done.Send('d');
    EXPECT_EQ(mapper.Wait(), 0) << "the mapping process read the end of its view";
    EXPECT_EQ(SetFilePointer(h, 100, nullptr, FILE_BEGIN), 100u);
    EXPECT_TRUE(SetEndOfFile(h)) << "no mapping left";
    EXPECT_TRUE(CloseHandle(h));
}

// Read-only and copy-on-write mappings need a handle with read access, and read-write needs both
// read and write. A write-only handle is therefore refused even for PAGE_READWRITE.
TEST(FileMappingTest, AccessOfTheFileHandle) {
    QZTEST::TempDir dir;
    QZTEST::WriteFile(dir / "f", "data");
    HANDLE hRead = Open(dir / "f", GENERIC_READ, c_dwShareAll, OPEN_EXISTING);
    HANDLE hWrite = Open(dir / "f", GENERIC_WRITE, c_dwShareAll, OPEN_EXISTING);
    struct Row {
        HANDLE h;
        DWORD protect;
        DWORD dwError;
    } rows[] = {
        {hRead, PAGE_READWRITE, 5}, {hWrite, PAGE_READONLY, 5}, {hWrite, PAGE_READWRITE, 5},
        {hRead, PAGE_READONLY, 0},  {hRead, PAGE_WRITECOPY, 0},
    };
    for (const Row& r : rows) {
        HANDLE hMap = CreateFileMappingW(r.h, nullptr, r.protect, 0, 0, nullptr);
        // Last error is consulted only on failure; a created mapping counts as 0, the value that
        // the allowed rows expect.
        EXPECT_EQ(hMap ? 0u : GetLastError(), r.dwError) << r.protect;
        if (hMap) CloseHandle(hMap);
    }
    EXPECT_EQ(CreateFileMappingW(nullptr, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), 6u);
    CloseHandle(hRead);
    CloseHandle(hWrite);
}

TEST(FileMappingTest, SharingEndsWithTheFileHandle) {
    QZTEST::TempDir dir;
    QZTEST::WriteFile(dir / "f", "data");
    // Share mode 0 makes this handle exclusive, so the second open below must fail for as long as
    // it stays open.
    HANDLE hFile = Open(dir / "f", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    HANDLE hMap = CreateFileMappingW(hFile, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    ASSERT_NE(hMap, nullptr);
    EXPECT_EQ(Open(dir / "f", GENERIC_READ, c_dwShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(hFile));
    // The mapping is not a handle of the file: an exclusive open succeeds,
    // and views made now still see the file.
    HANDLE hOther = Open(dir / "f", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    EXPECT_NE(hOther, INVALID_HANDLE_VALUE);
    // hFile is already closed, so this view has to be made from what the mapping itself keeps of
    // the file.
    char* p = static_cast<char*>(MapViewOfFile(hMap, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    p[0] = 'D';
    // The read through the other handle sees the 'D' stored in the view without a flush, which
    // shows that the mapping still refers to the same file.
    EXPECT_EQ(ReadRest(hOther), "Data");
    EXPECT_TRUE(UnmapViewOfFile(p));
    EXPECT_TRUE(CloseHandle(hMap));
    EXPECT_TRUE(CloseHandle(hOther));
}

}  // namespace
