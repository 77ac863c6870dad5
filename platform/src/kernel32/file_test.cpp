/*
 * Drives the Win32 file calls against real files in a temporary folder and checks three things:
 * the result, the last error, and what is left on disk. Tests use the calls directly, or swap an
 * entry of the system-call table for a function that forwards, records, shortens or fails the
 * call. Those replacements talk to the tests through file-level counters and values, so a test
 * resets them before it relies on them. The last error is set to a known value where a success
 * must also change it, and is read before another call can overwrite it.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_test_util.h"
#include "platform/syscalls.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace QZFILETEST;
using QZPLAT::g_sys;
using QZPLAT::ScopedSysCall;

// Runs one table row per disposition and per state of the file (missing, or holding "old"). The
// sharing mode is 0, which is enough because each handle is closed before the next row.
TEST(CreateFileTest, Dispositions) {
    QZTEST::TempDir dir;
    struct Row {
        DWORD disposition;
        bool bExists;
        bool bOpened;
        // Checked after successes too: CREATE_ALWAYS and OPEN_ALWAYS on an existing file return a
        // valid handle and still report 183.
        DWORD dwError;        // last error after the call
        // Null means that no file may exist afterwards, so a refused open must not have created
        // one.
        const char* content;  // content afterwards ("" = empty / truncated)
    } rows[] = {
        {CREATE_NEW, false, true, 0, ""},
        {CREATE_NEW, true, false, 80, "old"},
        {CREATE_ALWAYS, false, true, 0, ""},
        {CREATE_ALWAYS, true, true, 183, ""},
        {OPEN_EXISTING, false, false, 2, nullptr},
        {OPEN_EXISTING, true, true, 0, "old"},
        {OPEN_ALWAYS, false, true, 0, ""},
        {OPEN_ALWAYS, true, true, 183, "old"},
        {TRUNCATE_EXISTING, false, false, 2, nullptr},
        {TRUNCATE_EXISTING, true, true, 0, ""},
    };
    // The counter gives each row a file of its own. The checks after the loop rely on f0, which
    // the CREATE_NEW row made.
    int i = 0;
    for (const Row& r : rows) {
        std::string path = dir / ("f" + std::to_string(i++));
        if (r.bExists) QZTEST::WriteFile(path, "old");
        // A value no row expects: the rows with 0 pass only if a successful open clears the last
        // error instead of leaving it alone.
        SetLastError(12345);
        HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, r.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, r.bOpened) << r.disposition << " " << r.bExists;
        EXPECT_EQ(GetLastError(), r.dwError) << r.disposition << " " << r.bExists;
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
        if (r.content) {
            EXPECT_EQ(QZTEST::ReadFile(path), r.content) << r.disposition;
        }
        if (!r.content) {
            EXPECT_NE(access(path.c_str(), F_OK), 0);
        }
    }
    // Missing parent folder, bad disposition, truncation without write access.
    EXPECT_EQ(Open(dir / "none/f", GENERIC_READ, 0, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 3u);
    // 6 lies just past TRUNCATE_EXISTING (5), the highest disposition.
    EXPECT_EQ(Open(dir / "f0", GENERIC_READ, 0, 6), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 87u);
    // f0 exists, so 87 can only come from the missing write access; a missing file would give 2.
    EXPECT_EQ(Open(dir / "f0", GENERIC_READ, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 87u);
}

TEST(CreateFileTest, RefusesFoldersAndNonRegularFilesWithoutBlocking) {
    QZTEST::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    // The system lets a folder be opened read-only but refuses it for writing, so the two
    // directions fail at different points and must still give the same code.
    for (DWORD access : {GENERIC_READ, GENERIC_WRITE}) {
        EXPECT_EQ(Open(dir / "sub", access, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), 5u);
        // A FIFO without a peer would block a plain open.
        EXPECT_EQ(Open(dir / "fifo", access, FILE_SHARE_READ, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), 20u);
    }
}

// A plain open reads through the link, while the two flags make the same path fail with 1921.
// OPEN_ALWAYS shows that the refusal does not turn into creating something in the link's place.
TEST(CreateFileTest, LinksAreNotFollowedForTemporaryAndReparseOpens) {
    QZTEST::TempDir dir;
    QZTEST::WriteFile(dir / "target", "t");
    ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
    HANDLE h = Open(dir / "link", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadRest(h), "t");
    EXPECT_TRUE(CloseHandle(h));
    for (DWORD flags : {FILE_ATTRIBUTE_TEMPORARY, FILE_FLAG_OPEN_REPARSE_POINT}) {
        EXPECT_EQ(Open(dir / "link", GENERIC_READ, FILE_SHARE_READ, OPEN_ALWAYS, flags),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), 1921u);
    }
}

TEST(CreateFileTest, DeleteOnCloseWhenTheLastHandleGoes) {
    QZTEST::TempDir dir;
    std::string path = dir / "probe";
    // Both opens share everything: delete-on-close counts as delete access, so a second handle
    // without FILE_SHARE_DELETE would be refused with 32.
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE hProbe = Open(path, GENERIC_READ | GENERIC_WRITE, share, CREATE_ALWAYS,
                         FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY);
    ASSERT_NE(hProbe, INVALID_HANDLE_VALUE);
    HANDLE hOther = Open(path, GENERIC_READ, share, OPEN_EXISTING);
    ASSERT_NE(hOther, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(hProbe));
    EXPECT_EQ(access(path.c_str(), F_OK), 0);  // another handle still open
    // This handle never asked for deletion, yet its close removes the file: the request belongs to
    // the inode and waits for the last handle.
    EXPECT_TRUE(CloseHandle(hOther));
    EXPECT_NE(access(path.c_str(), F_OK), 0);

    // A file that replaced the path in the meantime is left alone.
    hProbe =
        Open(path, GENERIC_READ | GENERIC_WRITE, share, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(hProbe, INVALID_HANDLE_VALUE);
    QZTEST::WriteFile(dir / "new", "new");
    // The plain rename puts another inode under the path while hProbe still holds the old one. A
    // close that deleted by name alone would take the new file with it.
    ASSERT_EQ(rename((dir / "new").c_str(), path.c_str()), 0);
    EXPECT_TRUE(CloseHandle(hProbe));
    EXPECT_EQ(QZTEST::ReadFile(path), "new");
}

TEST(FileIoTest, ReadWritePointerSizeAndEnd) {
    QZTEST::TempDir dir;
    HANDLE h = Open(dir / "f", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Write(h, "hello world"));
    // A successful size query must clear the last error, because a low half of 0xFFFFFFFF is also
    // the failure value and only the last error tells the two apart.
    SetLastError(99);
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), 11u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(GetLastError(), 0u);

    SetLastError(99);
    EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(ReadRest(h), "world");
    // Starts non-zero to prove that a read at the end stores 0 in the count.
    DWORD n = 5;
    char c;
    EXPECT_TRUE(ReadFile(h, &c, 1, &n, nullptr));  // at the end: 0 bytes, no error
    EXPECT_EQ(n, 0u);
    // From the end: 11 - 5 = 6. The next move is relative to that: 6 - 2 = 4.
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
    EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_CURRENT), 4u);

    // Negative results fail with 131 and do not move the pointer.
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), 131u);
    // A move by 0 from the current position is how the pointer is queried; it is still 4 after the
    // refused move to -1.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 4u);
    // 3 is one past FILE_END (2), the last valid origin.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, 3), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), 87u);

    // 64-bit positions through the high half (a sparse 6 GiB file).
    LONG hi = 1;
    // The halves join to 0x1_7FFFFFFF, one byte short of 6 GiB. The low half stays positive
    // because the parameter is a signed LONG.
    EXPECT_EQ(SetFilePointer(h, 0x7FFFFFFF, &hi, FILE_BEGIN), 0x7FFFFFFFu);
    EXPECT_EQ(hi, 1);
    // Nothing is written here: moving the pointer past the end leaves the size at 11, and this
    // call is what extends the file to the pointer.
    EXPECT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, &high), 0x7FFFFFFFu);
    EXPECT_EQ(high, 1u);
    LARGE_INTEGER size;
    EXPECT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 0x17FFFFFFFLL);
    // hi is both input and output. As input it is the high half of a signed distance, so it must
    // be -1 here; with the 1 left from before, the distance would be 0x1FFFFFFF0 forwards. On
    // return it holds the high half of the new position, 0x17FFFFFEF.
    hi = -1;
    EXPECT_EQ(SetFilePointer(h, -16, &hi, FILE_END), 0x7FFFFFEFu);  // a 64-bit -16
    EXPECT_EQ(hi, 1);
    // Without the high half the position must fit in 32 bits.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), 87u);
    LARGE_INTEGER dist, pos;
    dist.QuadPart = 0;
    // The 64-bit variant reaches the end that the call without a high half just refused.
    EXPECT_TRUE(SetFilePointerEx(h, dist, &pos, FILE_END));
    EXPECT_EQ(pos.QuadPart, 0x17FFFFFFFLL);

    // SetEndOfFile cuts at the pointer, which stays there.
    EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
    // The same call that extended the file now cuts it, leaving the first five bytes of "hello
    // world".
    EXPECT_TRUE(SetEndOfFile(h));
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 5u);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 5u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(QZTEST::ReadFile(dir / "f"), "hello");
}

// The access asked for at open decides what a handle may do, not what its descriptor could do.
// Both handles share reading and writing so that they can be open together.
TEST(FileIoTest, AccessOfTheHandleIsEnforced) {
    QZTEST::TempDir dir;
    QZTEST::WriteFile(dir / "f", "data");
    HANDLE hRead = Open(dir / "f", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    HANDLE hWrite =
        Open(dir / "f", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(hRead, INVALID_HANDLE_VALUE);
    ASSERT_NE(hWrite, INVALID_HANDLE_VALUE);  // opened O_RDWR underneath
    char buf[4];
    DWORD n = 0;
    // The descriptor itself could read, so this refusal has to come from the access recorded in
    // the handle object.
    EXPECT_FALSE(ReadFile(hWrite, buf, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), 5u);
    // Here the descriptor is read-only and a raw write would fail with EBADF; the caller must see
    // access denied (5), not an invalid handle (6).
    EXPECT_FALSE(WriteFile(hRead, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), 5u);
    EXPECT_FALSE(SetEndOfFile(hRead));
    EXPECT_EQ(GetLastError(), 5u);
    EXPECT_FALSE(FlushFileBuffers(hRead));
    EXPECT_EQ(GetLastError(), 5u);
    EXPECT_TRUE(Write(hWrite, "DA"));
    // The handles have separate pointers: the write moved hWrite to 2, while hRead still starts at
    // 0 and sees the new bytes followed by the old "ta".
    EXPECT_EQ(ReadRest(hRead), "DAta");
    EXPECT_TRUE(CloseHandle(hRead));
    EXPECT_TRUE(CloseHandle(hWrite));
    // Closed and foreign handles.
    EXPECT_FALSE(ReadFile(hRead, buf, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), 6u);
    EXPECT_EQ(GetFileSize(hRead, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), 6u);
    // A live handle of another kind: a lookup that only checked that the handle exists would
    // accept it as a file.
    HANDLE hMap = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, nullptr);
    EXPECT_FALSE(WriteFile(hMap, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), 6u);
    EXPECT_TRUE(CloseHandle(hMap));
}

// Short transfers, EINTR and a full disk, injected through the table.
int s_nCalls = 0;
// Interrupts calls 1, 4, 7 and so on, and passes on at most two bytes otherwise. Counting from 0,
// ten bytes take eight calls: three interrupted and five of two bytes.
ssize_t ChoppyWrite(int fd, const void* buf, size_t n) {
    ++s_nCalls;
    if (s_nCalls % 3 == 1) {
        errno = EINTR;
        return -1;
    }
    return QZPLAT::RealSysCalls().write(fd, buf, n > 2 ? 2 : n);
}
// Interrupts the odd calls and returns at most three bytes on the even ones, so both an EINTR and
// a short count occur whatever value the counter starts from.
ssize_t ChoppyRead(int fd, void* buf, size_t n) {
    ++s_nCalls;
    if (s_nCalls % 2 == 1) {
        errno = EINTR;
        return -1;
    }
    return QZPLAT::RealSysCalls().read(fd, buf, n > 3 ? 3 : n);
}
// Models a disk that fills up during a transfer: the first call stores up to four bytes, later
// ones fail. The counter must be 0 beforehand, or even the first write fails.
ssize_t FullAfterFour(int fd, const void* buf, size_t n) {
    if (++s_nCalls > 1) {
        errno = ENOSPC;
        return -1;
    }
    return QZPLAT::RealSysCalls().write(fd, buf, n > 4 ? 4 : n);
}

TEST(FileIoTest, TransfersLoopOverShortCountsAndEintr) {
    QZTEST::TempDir dir;
    HANDLE h = Open(dir / "f", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    {
        ScopedSysCall w(&g_sys.write, ChoppyWrite);
        EXPECT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
        EXPECT_EQ(n, 10u);
    }
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
    {
        ScopedSysCall r(&g_sys.read, ChoppyRead);
        char buf[16] = {};
        // Asks for 16 bytes where 10 exist, so the loop has to go on past short counts yet stop at
        // a read of 0 and report success.
        EXPECT_TRUE(ReadFile(h, buf, 16, &n, nullptr));
        EXPECT_EQ(std::string(buf, n), "0123456789");
    }
    // The two hooks before this left the counter above 0, and FullAfterFour lets only the first
    // call through.
    s_nCalls = 0;
    {
        ScopedSysCall w(&g_sys.write, FullAfterFour);
        EXPECT_FALSE(WriteFile(h, "abcdefgh", 8, &n, nullptr));
        EXPECT_EQ(GetLastError(), 112u);
        EXPECT_EQ(n, 4u);  // what reached the file is reported
    }
    EXPECT_TRUE(CloseHandle(h));
    // The read left the pointer at 10, so the four bytes that fitted follow the digits.
    EXPECT_EQ(QZTEST::ReadFile(dir / "f"), "0123456789abcd");
}

// Really closes the descriptor before reporting EIO, as Linux does: after such an error the number
// is already free, and a second close could hit a descriptor opened since.
int FailingClose(int fd) {
    QZPLAT::RealSysCalls().close(fd);
    errno = EIO;
    return -1;
}

TEST(FileIoTest, AFailingCloseStillReleasesTheHandle) {
    QZTEST::TempDir dir;
    HANDLE h = Open(dir / "f", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    {
        ScopedSysCall c(&g_sys.close, FailingClose);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), 1117u);
    }
    // The failed close still used up the handle, so the value is now invalid (6) rather than open
    // for another try.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), 6u);
    // Its markers went with the descriptor: an exclusive open succeeds.
    HANDLE h2 = Open(dir / "f", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    EXPECT_NE(h2, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h2));
}

// Deletion acts on the name itself. The dangling link shows it: following it would find nothing
// and give 2, but the link has to go. For missing paths the code depends on the parent: 2 when the
// folder exists, 3 when it does not.
TEST(DeleteFileTest, ResultsByKindOfObject) {
    QZTEST::TempDir dir;
    QZTEST::WriteFile(dir / "file", "x");
    QZTEST::WriteFile(dir / "target", "t");
    ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    struct Row {
        const char* name;
        DWORD dwError;  // 0: deleted
    } rows[] = {
        {"file", 0}, {"link", 0},    {"dangling", 0},  {"fifo", 0},
        {"sub", 5},  {"missing", 2}, {"none/file", 3}, {"file/x", 3},
    };
    for (const Row& r : rows) {
        SetLastError(0);
        BOOL bOk = DeleteFileW(W(dir / r.name).c_str());
        EXPECT_EQ(bOk != FALSE, r.dwError == 0) << r.name;
        // Only failures have their code checked; a successful delete makes no promise here about
        // the last error.
        if (!bOk) {
            EXPECT_EQ(GetLastError(), r.dwError) << r.name;
        }
    }
    EXPECT_EQ(QZTEST::ReadFile(dir / "target"), "t");  // the link went, not its target
    EXPECT_EQ(access((dir / "sub").c_str(), F_OK), 0);
}

// What the flags ask of the system, seen through the table: the open
// flags, the access-pattern advice, and the sync of FlushFileBuffers.
int s_nLastOpenFlags = 0;
// -1 is no valid advice value, whereas 0 is POSIX_FADV_NORMAL, so "never called" stays distinct
// from each real advice.
int s_nLastAdvice = -1;
int s_nSyncs = 0;
int RecordingOpen(const char* path, int flags, mode_t mode) {
    s_nLastOpenFlags = flags;
    return QZPLAT::RealSysCalls().open(path, flags, mode);
}
int RecordingAdvice(int fd, off_t off, off_t len, int advice) {
    s_nLastAdvice = advice;
    return QZPLAT::RealSysCalls().posix_fadvise(fd, off, len, advice);
}
int CountingSync(int fd) {
    ++s_nSyncs;
    return QZPLAT::RealSysCalls().fsync(fd);
}

// Checks what is passed to the system rather than the effect, since write-through and
// access-pattern hints leave no trace in the file's content.
TEST(CreateFileTest, FlagsReachTheSystem) {
    QZTEST::TempDir dir;
    QZTEST::WriteFile(dir / "f", "x");
    ScopedSysCall o(&g_sys.open, RecordingOpen);
    ScopedSysCall a(&g_sys.posix_fadvise, RecordingAdvice);
    ScopedSysCall s(&g_sys.fsync, CountingSync);
    struct Row {
        DWORD access;
        DWORD flags;
        // O_RDONLY is 0 on Linux and cannot be seen in a mask, so read-only access is proved by
        // O_RDWR and O_WRONLY standing in nClear. A GENERIC_WRITE open expects O_RDWR, not
        // O_WRONLY.
        int nSet;    // open flags that must be set
        int nClear;  // and must not
        int advice;  // -1: none asked for
    } rows[] = {
        {GENERIC_READ, FILE_ATTRIBUTE_NORMAL, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
         O_RDWR | O_WRONLY | O_DSYNC | O_NOFOLLOW, -1},
        {GENERIC_WRITE, FILE_FLAG_WRITE_THROUGH, O_RDWR | O_DSYNC | O_CLOEXEC, O_NOFOLLOW, -1},
        {GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN, O_CLOEXEC, O_DSYNC, POSIX_FADV_SEQUENTIAL},
        {GENERIC_READ, FILE_FLAG_RANDOM_ACCESS, O_CLOEXEC, O_DSYNC, POSIX_FADV_RANDOM},
        {GENERIC_READ, FILE_ATTRIBUTE_TEMPORARY, O_NOFOLLOW | O_CLOEXEC, O_DSYNC, -1},
        {GENERIC_READ, FILE_FLAG_OPEN_REPARSE_POINT, O_NOFOLLOW | O_CLOEXEC, O_DSYNC, -1},
    };
    for (const Row& r : rows) {
        // Cleared for each row, or the advice of the random-access row would still be there for
        // the temporary row, which expects none.
        s_nLastOpenFlags = 0;
        s_nLastAdvice = -1;
        HANDLE h =
            Open(dir / "f", r.access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, r.flags);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << r.flags;
        EXPECT_EQ(s_nLastOpenFlags & r.nSet, r.nSet) << std::hex << r.flags;
        EXPECT_EQ(s_nLastOpenFlags & r.nClear, 0) << std::hex << r.flags;
        EXPECT_EQ(s_nLastAdvice, r.advice) << std::hex << r.flags;
        // Only handles with write access may flush; a read-only one is refused with 5.
        if (r.access & GENERIC_WRITE) {
            s_nSyncs = 0;
            EXPECT_TRUE(FlushFileBuffers(h));
            EXPECT_EQ(s_nSyncs, 1);
        }
        EXPECT_TRUE(CloseHandle(h));
    }
}

// The errors of the system, injected through the table, reach the caller
// as their Win32 codes.
int s_nInjected = 0;
// The three failing hooks never call the real function, so the files stay as they are and each row
// can use them again.
int FailOpen(const char*, int, mode_t) {
    errno = s_nInjected;
    return -1;
}
int FailUnlink(const char*) {
    errno = s_nInjected;
    return -1;
}
int FailRename(const char*, const char*) {
    errno = s_nInjected;
    return -1;
}

// Sends each errno through open, unlink and rename in turn, expecting one code whichever call
// failed. EBUSY and ETXTBSY both become the sharing violation, 32.
TEST(FileErrorsTest, InjectedErrnoBecomesItsCode) {
    QZTEST::TempDir dir;
    QZTEST::WriteFile(dir / "f", "x");
    QZTEST::WriteFile(dir / "g", "y");
    struct Row {
        int err;
        DWORD dwError;
    } rows[] = {{EACCES, 5}, {EBUSY, 32}, {ETXTBSY, 32}, {EROFS, 19}, {EIO, 1117}, {EMFILE, 4}};
    for (const Row& r : rows) {
        s_nInjected = r.err;
        {
            // Each hook lives in its own block: deleting and moving open the file first to hold
            // it, so a failing open left in place would stop them before unlink or rename.
            ScopedSysCall o(&g_sys.open, FailOpen);
            EXPECT_EQ(Open(dir / "f", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING),
                      INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), r.dwError) << "open, errno " << r.err;
        }
        {
            ScopedSysCall u(&g_sys.unlink, FailUnlink);
            // The hold taken for the delete must be released although the unlink fails. If it
            // stayed, a later row would be refused with 32, where EROFS for example expects 19.
            EXPECT_FALSE(DeleteFileW(W(dir / "f").c_str()));
            EXPECT_EQ(GetLastError(), r.dwError) << "unlink, errno " << r.err;
        }
        {
            ScopedSysCall m(&g_sys.rename, FailRename);
            EXPECT_FALSE(
                MoveFileExW(W(dir / "f").c_str(), W(dir / "g").c_str(), MOVEFILE_REPLACE_EXISTING));
            EXPECT_EQ(GetLastError(), r.dwError) << "rename, errno " << r.err;
        }
    }
    EXPECT_EQ(QZTEST::ReadFile(dir / "f"), "x");
    // Replacing must leave the destination alone until the rename succeeds; removing g first would
    // lose it here.
    EXPECT_EQ(QZTEST::ReadFile(dir / "g"), "y");
}

}  // namespace
