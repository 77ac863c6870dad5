// File-system calls that another process can block for a moment, run
// through one retry loop.
//
// A call that fails with ERROR_ACCESS_DENIED (5), ERROR_SHARING_VIOLATION
// (32) or ERROR_USER_MAPPED_FILE (1224) is repeated after growing random
// delays, up to 300 attempts in all for access denied and 100 for the other
// two (one attempt counter per loop, shared by both kinds).  Every other
// error is returned at once.  At the first access denied the loop checks
// once whether the denial is permanent (Win32_Fix_ERROR_ACCESS_DENIED) and
// then gives up at once by throwing ERROR_ACCESS_DENIED.  The waits sleep on
// the framework's shutdown event, so a shutdown cuts each of them down to
// 10 ms; the loop itself goes on.
//
// Every member returns 0 when the call succeeded, otherwise the Win32 error
// of its last attempt; the caller decides what to throw.  When the retries
// run out in unit-test mode (QZNU_UNIT_TEST is "1"), the process ends, so a
// test that leaks a handle fails loudly.  The two paths name the objects for
// the traces and the access check; either may be empty.  Any thread; no
// lock is held.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

namespace QZSTD_IO {

// Attempts before the loop gives up, by the error of the last attempt.
constexpr uint32_t c_nRetryLimitAccessDenied = 300;
constexpr uint32_t c_nRetryLimitSharing = 100;

// The delay before the next attempt: a draw from [dwLower, dwUpper]
// milliseconds of row min(attempt counter, 9).  The file semaphores wait by
// the same table.
struct RetryDelayRange {
    uint32_t dwLower;
    uint32_t dwUpper;
};
inline constexpr RetryDelayRange c_aRetryDelays[10] = {
    {50, 100},  {100, 200}, {150, 300}, {200, 400}, {250, 500},
    {300, 600}, {350, 700}, {400, 800}, {450, 900}, {500, 1000},
};

// Waits the delay drawn for the attempt counter nAttempt: Sleep(10), then
// the rest on the shutdown event (a signalled event ends it early).  A
// failed wait is a fatal stop.
void WaitRetryDelay(uint32_t nAttempt) noexcept;

// Returns when a denied access to wstrName may be transient; throws the
// system error ERROR_ACCESS_DENIED (QZSTD 1181, without mapping) when it is
// permanent: the folder of wstrName cannot be read (or, without bReadOnly,
// written), wstrName is an existing directory, or an existing wstrName
// cannot be read (with bReadOnly) or written (without) by this process or,
// without bReadOnly, has the read-only attribute.  Changes nothing; a
// probe file it creates in the folder is gone when it returns.
void Win32_Fix_ERROR_ACCESS_DENIED(const std::wstring& wstrName, bool bReadOnly);

// CreateFileW(szwPath, dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, no
// security attributes, dwCreation, dwFlags, no template).  hFile receives the
// handle after every attempt (INVALID_HANDLE_VALUE after a failed one).  A
// sharing violation counts as access denied (limit 300, and 5 is returned
// when the retries run out).  bReadOnly: GENERIC_WRITE is not requested.
DWORD RetryWin32FileCall(HANDLE& hFile, const wchar_t* szwPath, DWORD dwAccess, DWORD dwCreation,
                         DWORD dwFlags, const std::wstring& wstrPath1,
                         const std::wstring& wstrPath2, bool bReadOnly);

// GetFileAttributesW(szwPath) into dwAttributes.
DWORD RetryWin32FileCall(DWORD& dwAttributes, const wchar_t* szwPath, const std::wstring& wstrPath1,
                         const std::wstring& wstrPath2);

// DeleteFileW or RemoveDirectoryW on szwPath.
DWORD RetryWin32FileCall(BOOL (*pfnCall)(LPCWSTR), const wchar_t* szwPath,
                         const std::wstring& wstrPath1, const std::wstring& wstrPath2);

// CreateDirectoryW on szwPath without security attributes.
DWORD RetryWin32FileCall(BOOL (*pfnCall)(LPCWSTR, LPSECURITY_ATTRIBUTES), const wchar_t* szwPath,
                         const std::wstring& wstrPath1, const std::wstring& wstrPath2);

// One attempt of a compound operation (a rename): fnAttempt returns 0 on
// success, otherwise the Win32 error of the attempt.
DWORD RetryWin32FileCall(const std::function<DWORD()>& fnAttempt, const std::wstring& wstrPath1,
                         const std::wstring& wstrPath2);

}  // namespace QZSTD_IO
