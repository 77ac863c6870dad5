// The Windows clocks over the POSIX clocks, each read through the
// system-call table.
#include "win/time.h"

#include <errno.h>
#include <stdint.h>
#include <sys/resource.h>
#include <time.h>

#include "platform/handle.h"
#include "platform/syscalls.h"
#include "thread_internal.h"

namespace {

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t c_nFileTimeUnixEpoch = 116444736000000000ull;

// Widened to 64 bits before the multiplication; nanoseconds in a signed 64-bit value reach about
// 292 years.
int64_t ClockNanoseconds(clockid_t clk) {
    struct timespec ts = {0, 0};
    QZPLAT::g_sys.clock_gettime(clk, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A null target is skipped, so GetThreadTimes accepts null for times the caller does not want.
void StoreFileTime(uint64_t value, LPFILETIME pTime) {
    if (pTime == nullptr) return;
    pTime->dwLowDateTime = static_cast<DWORD>(value);
    pTime->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

uint64_t TimevalTo100ns(const struct timeval& tv) {
    return static_cast<uint64_t>(tv.tv_sec) * 10000000u + static_cast<uint64_t>(tv.tv_usec) * 10u;
}

}  // namespace

extern "C" {

// CLOCK_BOOTTIME also advances while the system is suspended, unlike CLOCK_MONOTONIC. Part
// milliseconds are cut off.
ULONGLONG GetTickCount64(void) {
    return static_cast<ULONGLONG>(ClockNanoseconds(CLOCK_BOOTTIME) / 1000000);
}

// Keeps the low 32 bits, so it wraps after 2^32 ms, about 49.7 days.
DWORD GetTickCount(void) { return static_cast<DWORD>(GetTickCount64()); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    lpPerformanceCount->QuadPart = ClockNanoseconds(CLOCK_MONOTONIC);
    return TRUE;
}

// Must match the unit QueryPerformanceCounter returns, which is nanoseconds.
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    lpFrequency->QuadPart = 1000000000;
    return TRUE;
}

// Shifts Unix time to the 1601 epoch in 100 ns units, cutting off the rest: 1.999999999 s adds
// 19999999.
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
    struct timespec ts = {0, 0};
    QZPLAT::g_sys.clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t value = c_nFileTimeUnixEpoch + static_cast<uint64_t>(ts.tv_sec) * 10000000u +
                     static_cast<uint64_t>(ts.tv_nsec) / 100u;
    StoreFileTime(value, lpSystemTimeAsFileTime);
}

// RUSAGE_THREAD measures only the caller, so another thread's handle is refused first. Creation
// and exit times are reported as 0.
BOOL GetThreadTimes(HANDLE hThread, LPFILETIME lpCreationTime, LPFILETIME lpExitTime,
                    LPFILETIME lpKernelTime, LPFILETIME lpUserTime) {
    if (!QZPLAT::IsCurrentThreadHandle(hThread)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    struct rusage usage = {};
    if (QZPLAT::g_sys.getrusage(RUSAGE_THREAD, &usage) != 0) {
        QZPLAT::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    StoreFileTime(0, lpCreationTime);
    StoreFileTime(0, lpExitTime);
    StoreFileTime(TimevalTo100ns(usage.ru_stime), lpKernelTime);
    StoreFileTime(TimevalTo100ns(usage.ru_utime), lpUserTime);
    return TRUE;
}

}  // extern "C"
