// Windows clocks of the platform layer.  Each reads its clock through the
// system-call table, so a test can fix the time:
//   GetTickCount64           CLOCK_BOOTTIME, milliseconds
//   QueryPerformanceCounter  CLOCK_MONOTONIC, nanoseconds (frequency 1e9)
//   GetSystemTimeAsFileTime  CLOCK_REALTIME, 100 ns units since 1601-01-01
//   GetThreadTimes           getrusage(RUSAGE_THREAD)
#pragma once

#include "win/base.h"

extern "C" {

ULONGLONG GetTickCount64(void);
// The low 32 bits of GetTickCount64 (wraps after about 49.7 days).
DWORD GetTickCount(void);
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
// Kernel and user time of the calling thread, in 100 ns units; hThread must
// be GetCurrentThread() or a handle of the calling thread (else FALSE, last
// error 50).  Creation and exit times are not kept and are returned as 0.
BOOL GetThreadTimes(HANDLE hThread, LPFILETIME lpCreationTime, LPFILETIME lpExitTime,
                    LPFILETIME lpKernelTime, LPFILETIME lpUserTime);

}  // extern "C"
