/*
 * Tests CopyFileW and MoveFileExW on real files in a temporary folder, checking the result, the
 * last error and what the folder holds afterwards. Failures that are hard to bring about on demand
 * come from functions that ScopedSysCall puts into the g_sys table for the length of a scope.
 * These functions fail according to file-level counters and otherwise pass the call on to
 * RealSysCalls. The counters outlive a test, so each test that installs such a function sets them
 * first.
 */
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file_test_util.h"
#include "platform/syscalls.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace QZFILETEST;
using QZPLAT::g_sys;
using QZPLAT::ScopedSysCall;

// Includes hidden names, so a leftover ".qzcopy-" file would show up. The names are sorted because
// readdir promises no order and the callers compare whole lists.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (struct dirent* e = readdir(d)) {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CopyFileTest, CopiesContentModeAndTimes) {
    QZTEST::TempDir dir;
    std::string big(200 * 1024, 'x');  // several chunks
    // Byte 123456 lies in the second 64 KiB chunk (65536 to 131071), so chunks written in the
    // wrong order would be noticed.
    big[123456] = 'y';
    QZTEST::WriteFile(dir / "src", big);
    chmod((dir / "src").c_str(), 06751);  // set-id bits are not copied
    // Access time first, then modification time. Both are long past, so a target merely stamped at
    // the time of the copy would fail the check.
    struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    utimensat(AT_FDCWD, (dir / "src").c_str(), times, 0);
    QZTEST::WriteFile(dir / "dst", "old");
    EXPECT_TRUE(CopyFileW(W(dir / "src").c_str(), W(dir / "dst").c_str(), FALSE));
    EXPECT_EQ(QZTEST::ReadFile(dir / "dst"), big);
    struct stat st;
    ASSERT_EQ(stat((dir / "dst").c_str(), &st), 0);
    // The mask 07777 keeps the set-id bits in the comparison; with 0777 a wrongly copied 06000
    // would go unseen.
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dst", "src"}));  // no temporary left
}

TEST(CopyFileTest, Refusals) {
    QZTEST::TempDir dir;
    QZTEST::WriteFile(dir / "src", "new");
    QZTEST::WriteFile(dir / "dst", "old");
    mkdir((dir / "sub").c_str(), 0755);
    // The link is relative to its own folder. The target check follows it and finds the inode of
    // the source, hence 32.
    symlink("src", (dir / "srclink").c_str());
    // The rows reach different stages of the copy. A missing target passes the checks, so "none/x"
    // as target fails only when the temporary file cannot be created in its folder, which gives 3.
    struct Row {
        const char* from;
        const char* to;
        BOOL bFailIfExists;
        DWORD dwError;
    } rows[] = {
        {"src", "src", FALSE, 32},      // onto itself
        {"src", "srclink", FALSE, 32},  // onto itself through a link
        {"src", "dst", TRUE, 80},      {"src", "sub", FALSE, 5},  {"sub", "x", FALSE, 5},
        {"missing", "x", FALSE, 2},    {"none/x", "x", FALSE, 3}, {"src", "none/x", FALSE, 3},
    };
    for (const Row& r : rows) {
        // Clears the error of the previous row, which could otherwise satisfy this one.
        SetLastError(0);
        EXPECT_FALSE(CopyFileW(W(dir / r.from).c_str(), W(dir / r.to).c_str(), r.bFailIfExists))
            << r.from << " -> " << r.to;
        EXPECT_EQ(GetLastError(), r.dwError) << r.from << " -> " << r.to;
    }
    EXPECT_EQ(QZTEST::ReadFile(dir / "src"), "new");
    EXPECT_EQ(QZTEST::ReadFile(dir / "dst"), "old");
    // bFailIfExists refuses only an existing target; a free name still works.
    EXPECT_TRUE(CopyFileW(W(dir / "src").c_str(), W(dir / "fresh").c_str(), TRUE));
    EXPECT_EQ(QZTEST::ReadFile(dir / "fresh"), "new");
    // An exclusive holder of the source blocks the copy; a writer does not.
    HANDLE h = Open(dir / "src", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    EXPECT_FALSE(CopyFileW(W(dir / "src").c_str(), W(dir / "dst").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), 32u);
    CloseHandle(h);
    h = Open(dir / "src", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    EXPECT_TRUE(CopyFileW(W(dir / "src").c_str(), W(dir / "dst").c_str(), FALSE));
    CloseHandle(h);
}

// The n-th write of the layer fails with ENOSPC.
int s_nWrites = 0;
// Counted from 1. Later writes fail as well, because FullDisk compares with >=.
int s_nFailAt = 0;
ssize_t FullDisk(int fd, const void* buf, size_t n) {
    if (++s_nWrites >= s_nFailAt) {
        errno = ENOSPC;
        return -1;
    }
    return QZPLAT::RealSysCalls().write(fd, buf, n);
}
// Renames fail with EXDEV while s_nCrossDevice > 0 (counting down; -1 =
// always).
int s_nCrossDevice = 0;
// With a count of 1 the move's own rename fails and the next one, which puts the finished copy in
// place, goes through.
int CrossDevice(const char* from, const char* to) {
    if (s_nCrossDevice != 0) {
        if (s_nCrossDevice > 0) --s_nCrossDevice;
        errno = EXDEV;
        return -1;
    }
    return QZPLAT::RealSysCalls().rename(from, to);
}
// Shares the counter with CrossDevice, because a move that may replace calls rename and one that
// may not calls renameat2.
int CrossDevice2(int fromFd, const char* from, int toFd, const char* to, unsigned flags) {
    if (s_nCrossDevice != 0) {
        if (s_nCrossDevice > 0) --s_nCrossDevice;
        errno = EXDEV;
        return -1;
    }
    return QZPLAT::RealSysCalls().renameat2(fromFd, from, toFd, to, flags);
}

TEST(CopyFileTest, AFullDiskInTheMiddleLeavesTheTargetIntact) {
    QZTEST::TempDir dir;
    QZTEST::WriteFile(dir / "src", std::string(300 * 1024, 'n'));
    QZTEST::WriteFile(dir / "dst", "old");
    s_nWrites = 0;
    // The source of 300 KiB needs several 64 KiB chunks, so the third write fails with part of the
    // content already in the temporary file.
    s_nFailAt = 3;
    {
        ScopedSysCall w(&g_sys.write, FullDisk);
        EXPECT_FALSE(CopyFileW(W(dir / "src").c_str(), W(dir / "dst").c_str(), FALSE));
        EXPECT_EQ(GetLastError(), 112u);
    }
    EXPECT_EQ(QZTEST::ReadFile(dir / "dst"), "old");
    // The temporary file must be gone too, not just the target unchanged.
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dst", "src"}));
}

TEST(MoveFileTest, RenamesAndRefusals) {
    QZTEST::TempDir dir;
    QZTEST::WriteFile(dir / "a", "A");
    QZTEST::WriteFile(dir / "b", "B");
    mkdir((dir / "sub").c_str(), 0755);
    // MOVEFILE_COPY_ALLOWED does not imply replacing: the rename is made with RENAME_NOREPLACE and
    // its EEXIST becomes 183.
    EXPECT_FALSE(MoveFileExW(W(dir / "a").c_str(), W(dir / "b").c_str(), MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(GetLastError(), 183u);
    EXPECT_TRUE(MoveFileExW(W(dir / "a").c_str(), W(dir / "b").c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(QZTEST::ReadFile(dir / "b"), "A");
    EXPECT_NE(access((dir / "a").c_str(), F_OK), 0);
    EXPECT_TRUE(MoveFileExW(W(dir / "sub").c_str(), W(dir / "sub2").c_str(), 0));
    // These rows build on the moves above: b now holds "A" and sub2 is a folder. For "b" to
    // "none/x" the source still exists, so the ENOENT is put down to the target's folder and gives
    // 3, not 2.
    struct Row {
        const char* from;
        const char* to;
        DWORD dwError;
    } rows[] = {
        {"missing", "x", 2},
        {"none/x", "x", 3},
        {"b", "none/x", 3},
        {"b", "sub2", 5},  // a file over a folder
    };
    for (const Row& r : rows) {
        EXPECT_FALSE(
            MoveFileExW(W(dir / r.from).c_str(), W(dir / r.to).c_str(), MOVEFILE_REPLACE_EXISTING))
            << r.from;
        EXPECT_EQ(GetLastError(), r.dwError) << r.from;
    }
}

TEST(MoveFileTest, AcrossDevicesThroughTheTable) {
    QZTEST::TempDir dir;
    QZTEST::WriteFile(dir / "src", "content");
    QZTEST::WriteFile(dir / "dst", "old");
    mkdir((dir / "sub").c_str(), 0755);
    ScopedSysCall r(&g_sys.rename, CrossDevice);
    ScopedSysCall r2(&g_sys.renameat2, CrossDevice2);
    // A negative count is never decremented, so every rename fails until it is set again.
    s_nCrossDevice = -1;
    std::wstring src = W(dir / "src"), dst = W(dir / "dst");
    // Without copying allowed, and for folders, the move fails.
    EXPECT_FALSE(MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), 17u);
    EXPECT_FALSE(
        MoveFileExW(W(dir / "sub").c_str(), W(dir / "sub2").c_str(), MOVEFILE_COPY_ALLOWED));
    // Copying is allowed here, but only files are copied, so a folder gets 5 instead of 17.
    EXPECT_EQ(GetLastError(), 5u);
    // A full disk during the copy: source and old target stay.
    s_nWrites = 0;
    // The content is only 7 bytes, so the very first write has to fail.
    s_nFailAt = 1;
    {
        ScopedSysCall w(&g_sys.write, FullDisk);
        EXPECT_FALSE(MoveFileExW(src.c_str(), dst.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
        EXPECT_EQ(GetLastError(), 112u);
    }
    EXPECT_EQ(QZTEST::ReadFile(dir / "src"), "content");
    EXPECT_EQ(QZTEST::ReadFile(dir / "dst"), "old");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dst", "src", "sub"}));

    // Only the move itself crosses devices: copy, rename the copy, delete.
    s_nCrossDevice = 1;
    // The rename uses up the count, then the copy's own check finds the existing target and
    // refuses before a temporary file is made.
    EXPECT_FALSE(MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(GetLastError(), 183u);  // no replace: an existing target stays
    // The move above brought the count to 0; without this line the next one would be a plain
    // rename and test no copy.
    s_nCrossDevice = 1;
    EXPECT_TRUE(
        MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(QZTEST::ReadFile(dir / "dst"), "content");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dst", "sub"}));
}

TEST(MoveFileTest, AcrossARealSecondFileSystem) {
    QZTEST::TempDir dir;
    struct stat a, b;
    // The test needs two different devices and a writable /dev/shm; otherwise it is skipped, not
    // failed.
    if (stat(dir.path().c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev ||
        access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second file system";
    }
    // The process id keeps runs at the same time from sharing a file.
    std::string other = "/dev/shm/qzmove-" + std::to_string(getpid());
    QZTEST::WriteFile(dir / "src", "content");
    QZTEST::WriteFile(other, "old");
    // Copying without replacing gives 183; replacing without copying, next, gives 17. Only both
    // flags together let the move succeed.
    EXPECT_FALSE(MoveFileExW(W(dir / "src").c_str(), W(other).c_str(), MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(GetLastError(), 183u);
    EXPECT_FALSE(MoveFileExW(W(dir / "src").c_str(), W(other).c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), 17u);
    EXPECT_TRUE(MoveFileExW(W(dir / "src").c_str(), W(other).c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(QZTEST::ReadFile(other), "content");
    EXPECT_NE(access((dir / "src").c_str(), F_OK), 0);
    // This file lies outside the TempDir, so the test removes it itself. The EXPECT checks above
    // do not end the test, so this line is reached even when one fails.
    unlink(other.c_str());
}

}  // namespace
