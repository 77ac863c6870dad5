/*
 * Feeds the clock functions fixed times and usage figures through the g_sys table and compares
 * exact results. The fake clock also records which POSIX clock was asked for, so a function that
 * reads the wrong source fails even if its arithmetic is right. The last part uses a real thread
 * to check that GetThreadTimes refuses another thread's handle but accepts the caller's own.
 */
#include "win/time.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/syscalls.h"
#include "win/process.h"
#include "win/sync.h"

namespace {

// Each clock reads its own POSIX clock through the table.
clockid_t g_askedClock;
// Set by the test before each call; FixedClock returns it whatever clock is asked for.
struct timespec g_now;
int FixedClock(clockid_t clk, struct timespec* ts) {
    g_askedClock = clk;
    *ts = g_now;
    return 0;
}

// The high half is widened before the shift, which would otherwise be done in 32 bits.
uint64_t FileTimeValue(const FILETIME& ft) {
    return static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

TEST(ClockTest, EachClockReadsItsSource) {
    QZPLAT::ScopedSysCall clock(&QZPLAT::g_sys.clock_gettime, &FixedClock);

    // 5 s and 123456789 ns are 5123.456789 ms, which is cut to 5123.
    g_now = {5, 123456789};
    EXPECT_EQ(GetTickCount64(), 5123u);
    EXPECT_EQ(g_askedClock, CLOCK_BOOTTIME);
    // 2^32 ms + 7 ms: the 32-bit count wraps.
    g_now = {4294967, 303000000};
    EXPECT_EQ(GetTickCount64(), 4294967303u);
    EXPECT_EQ(GetTickCount(), 7u);

    g_now = {3, 5};
    LARGE_INTEGER counter, frequency;
    EXPECT_TRUE(QueryPerformanceCounter(&counter));
    EXPECT_EQ(g_askedClock, CLOCK_MONOTONIC);
    EXPECT_EQ(counter.QuadPart, 3000000005);
    EXPECT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 1000000000);

    // In the second row 999999999 ns hold 9999999 whole units of 100 ns; with the 10000000 of the
    // full second that adds 19999999.
    struct Row {
        struct timespec now;
        uint64_t fileTime;
    } rows[] = {
        {{0, 0}, 116444736000000000u},
        {{1, 999999999}, 116444736019999999u},
        // 2037-01-19 03:14:08 UTC, and a time past 2038 (64-bit seconds).
        {{2115947648, 0}, 116444736000000000u + 21159476480000000u},
        {{4102444800, 0}, 116444736000000000u + 41024448000000000u},
    };
    for (const Row& row : rows) {
        g_now = row.now;
        FILETIME ft;
        GetSystemTimeAsFileTime(&ft);
        EXPECT_EQ(g_askedClock, CLOCK_REALTIME);
        EXPECT_EQ(FileTimeValue(ft), row.fileTime) << row.now.tv_sec;
    }
}

bool g_failUsage = false;
// Reports 2.5 s of user time, which is 25000000 units of 100 ns, and 30 microseconds of kernel
// time, which is 300. With g_failUsage set it fails with EINVAL, expected as error 87.
int FixedUsage(int who, struct rusage* usage) {
    EXPECT_EQ(who, RUSAGE_THREAD);
    if (g_failUsage) {
        errno = EINVAL;
        return -1;
    }
    *usage = {};
    usage->ru_utime = {2, 500000};
    usage->ru_stime = {0, 30};
    return 0;
}

TEST(ClockTest, ThreadTimesOfTheCallingThread) {
    QZPLAT::ScopedSysCall usage(&QZPLAT::g_sys.getrusage, &FixedUsage);
    FILETIME creation, exit, kernel, user;
    ASSERT_TRUE(GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user));
    EXPECT_EQ(FileTimeValue(user), 25000000u);
    EXPECT_EQ(FileTimeValue(kernel), 300u);
    EXPECT_EQ(FileTimeValue(creation), 0u);

    g_failUsage = true;
    SetLastError(0);
    EXPECT_FALSE(GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user));
    EXPECT_EQ(GetLastError(), 87u);
    // The replacement stays installed, so the thread below gets its figures from it too and needs
    // it to succeed.
    g_failUsage = false;

    // Another thread's handle cannot be measured; a thread's own handle can.
    struct Shared {
        HANDLE hGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Filled in after CreateThread has returned the handle. The thread reads it only once hGo
        // is signalled, so it cannot see the null.
        HANDLE hSelf = nullptr;
        BOOL bOwn = FALSE;
    } shared;
    HANDLE hThread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* pShared = static_cast<Shared*>(p);
            WaitForSingleObject(pShared->hGo, INFINITE);
            FILETIME c, e, k, u;
            pShared->bOwn = GetThreadTimes(pShared->hSelf, &c, &e, &k, &u);
            return 0;
        },
        &shared, 0, nullptr);
    shared.hSelf = hThread;
    SetLastError(0);
    // The thread is still blocked on hGo, so this asks about a live thread that is not the caller;
    // error 50 is ERROR_NOT_SUPPORTED.
    EXPECT_FALSE(GetThreadTimes(hThread, &creation, &exit, &kernel, &user));
    EXPECT_EQ(GetLastError(), 50u);
    SetEvent(shared.hGo);
    // The thread uses shared, a local of this test, so it has to finish before bOwn is read and
    // the test returns.
    WaitForSingleObject(hThread, INFINITE);
    EXPECT_TRUE(shared.bOwn);
    CloseHandle(hThread);
    CloseHandle(shared.hGo);
}

}  // namespace
