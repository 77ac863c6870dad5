// The retry loop of file calls and the check for permanent access denials.
#include "std/io/retry.h"

#include <algorithm>

#include "platform/fsext.h"
#include "std/base/fatal.h"
#include "std/base/init.h"
#include "std/err/syserr.h"
#include "std/io/path.h"
#include "std/stress/suffix.h"
#include "std/trc/trace.h"
#include "std/win32/random.h"
#include "std/win32/uuid.h"

namespace QZSTD_IO {
namespace {

constexpr const char* c_szFix = "QZSTD_IO::Win32_Fix_ERROR_ACCESS_DENIED";

// What the CreateFileW member traces after each failed attempt.
struct CreateFileArgs {
    DWORD dwAccess;
    DWORD dwCreation;
    DWORD dwFlags;
};

const std::wstring& PathForTrace(const std::wstring& wstrPath1, const std::wstring& wstrPath2) {
    return wstrPath1.empty() ? wstrPath2 : wstrPath1;
}

// Runs fnAttempt (0 = success, else the attempt's Win32 error) until it
// succeeds, fails with an error that is not retried, or the retries run out.
// bReadOnly1 is the read-only hint for the access check of the first path;
// pCreate is set for CreateFileW, whose sharing violations count as access
// denied.
template <class Attempt>
DWORD RetryLoop(Attempt&& fnAttempt, const std::wstring& wstrPath1, const std::wstring& wstrPath2,
                bool bReadOnly1, const CreateFileArgs* pCreate) {
    bool bAccessChecked = false;
    for (uint32_t nAttempt = 0;; ++nAttempt) {
        DWORD dwError = fnAttempt();
        if (dwError == ERROR_SUCCESS) {
            return ERROR_SUCCESS;
        }
        if (pCreate != nullptr) {
            QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD",
                            L"Error 0x%X accessing the file '%ls', m_dwWin32Access=0x%X, "
                            L"m_dwWin32Creation=0x%X, m_dwWin32Flags=0x%X",
                            dwError, wstrPath1.c_str(), pCreate->dwAccess, pCreate->dwCreation,
                            pCreate->dwFlags);
            if (dwError == ERROR_SHARING_VIOLATION) {
                dwError = ERROR_ACCESS_DENIED;
            }
        }
        uint32_t nLimit = 0;
        if (dwError == ERROR_ACCESS_DENIED) {
            if (!bAccessChecked) {
                if (!wstrPath1.empty()) {
                    Win32_Fix_ERROR_ACCESS_DENIED(wstrPath1, bReadOnly1);
                }
                if (!wstrPath2.empty()) {
                    Win32_Fix_ERROR_ACCESS_DENIED(wstrPath2, false);
                }
                bAccessChecked = true;
            }
            nLimit = c_nRetryLimitAccessDenied;
            if (nAttempt < nLimit) {
                QZSTDTRC::Trace(
                    QZSTDTRC::c_nLevelSummary, L"QZSTD",
                    L"Error ERROR_ACCESS_DENIED (attempt %u from %u) for the file '%ls'", nAttempt,
                    nLimit, PathForTrace(wstrPath1, wstrPath2).c_str());
            }
        } else if (dwError == ERROR_SHARING_VIOLATION || dwError == ERROR_USER_MAPPED_FILE) {
            nLimit = c_nRetryLimitSharing;
            if (nAttempt < nLimit) {
                QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZSTD",
                                L"Error %d (attempt %u from %u) for the file '%ls'",
                                static_cast<int32_t>(dwError), nAttempt, nLimit,
                                PathForTrace(wstrPath1, wstrPath2).c_str());
            }
        } else {
            return dwError;
        }
        if (nAttempt >= nLimit) {
            QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZSTD",
                            L"Error %u: retries exhausted for the file '%ls'", dwError,
                            PathForTrace(wstrPath1, wstrPath2).c_str());
            if (QZSTD::IsUnitTestMode()) {
                QZSTD_FlushTraceAndCrash();
            }
            return dwError;
        }
        WaitRetryDelay(nAttempt);
    }
}

// Ends the probe or any other handle the check opened; a handle that cannot
// be closed is a broken invariant.
void CloseOrStop(HANDLE hFile) noexcept {
    if (!CloseHandle(hFile)) {
        QZSTD_FatalTrap();
    }
}

[[noreturn]] void ThrowAccessDenied(const char* szFile = __builtin_FILE(),
                                    int32_t nLine = __builtin_LINE()) {
    QZSTD_ThrowWin32ErrorCode(ERROR_ACCESS_DENIED, false);
}

}  // namespace

void WaitRetryDelay(uint32_t nAttempt) noexcept {
    const RetryDelayRange& range = c_aRetryDelays[std::min<uint32_t>(nAttempt, 9)];
    const DWORD dwDelay = static_cast<DWORD>(QZSTD_RandomRange(
        static_cast<int32_t>(range.dwLower), static_cast<int32_t>(range.dwUpper)));
    if (dwDelay <= 10) {
        Sleep(dwDelay);
        return;
    }
    Sleep(10);
    if (WaitForSingleObject(QZSTD_GetShutdownEvent(), dwDelay - 10) == WAIT_FAILED) {
        QZSTD_FatalTrap();
    }
}

void Win32_Fix_ERROR_ACCESS_DENIED(const std::wstring& wstrName, bool bReadOnly) {
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZSTD", L"%hs: wstrName='%ls', bReadOnly=%u",
                    c_szFix, wstrName.c_str(), static_cast<uint32_t>(bReadOnly));
    std::wstring wstrFolder, wstrFileName, wstrExt;
    QZSTD_SplitPath(wstrName, wstrFolder, wstrFileName, wstrExt);

    // The folder itself is closed to this process.
    if (GetFileAttributesW(wstrFolder.c_str()) == INVALID_FILE_ATTRIBUTES &&
        GetLastError() == ERROR_ACCESS_DENIED) {
        ThrowAccessDenied();
    }

    // A probe in the folder: can it be searched (read-only) or written?
    const std::wstring wstrProbe = QZSTD::CombinePath(wstrFolder, QZSTD_CreateUuidString());
    const DWORD dwShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE hProbe =
        bReadOnly ? CreateFileW(wstrProbe.c_str(), GENERIC_READ, dwShare, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)
                  : CreateFileW(wstrProbe.c_str(), GENERIC_READ | GENERIC_WRITE, dwShare, nullptr,
                                CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY,
                                nullptr);
    if (hProbe == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_ACCESS_DENIED) {
            ThrowAccessDenied();
        }
    } else {
        CloseOrStop(hProbe);
    }

    // The object itself.  A directory is never opened as a file, and an
    // object this process may not read (or write) stays closed to it: both
    // fail the same way on every attempt.
    const DWORD dwAttributes = GetFileAttributesW(wstrName.c_str());
    if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    if ((dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZSTD", L"%hs: '%ls' is a directory", c_szFix,
                        wstrName.c_str());
        ThrowAccessDenied();
    }
    if (!bReadOnly && (dwAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZSTD", L"%hs: '%ls' has read-only attribute",
                        c_szFix, wstrName.c_str());
        ThrowAccessDenied();
    }
    if (!QZPLAT::CheckEffectiveAccess(wstrName.c_str(), bReadOnly ? GENERIC_READ : GENERIC_WRITE) &&
        GetLastError() == ERROR_ACCESS_DENIED) {
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZSTD",
                        L"%hs: '%ls' is not %hs by this process", c_szFix, wstrName.c_str(),
                        bReadOnly ? "readable" : "writable");
        ThrowAccessDenied();
    }
}

DWORD RetryWin32FileCall(HANDLE& hFile, const wchar_t* szwPath, DWORD dwAccess, DWORD dwCreation,
                         DWORD dwFlags, const std::wstring& wstrPath1,
                         const std::wstring& wstrPath2, bool bReadOnly) {
    const CreateFileArgs args = {dwAccess, dwCreation, dwFlags};
    return RetryLoop(
        [&] {
            hFile = CreateFileW(szwPath, dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                dwCreation, dwFlags, nullptr);
            return hFile != nullptr && hFile != INVALID_HANDLE_VALUE ? ERROR_SUCCESS
                                                                     : GetLastError();
        },
        wstrPath1, wstrPath2, bReadOnly, &args);
}

DWORD RetryWin32FileCall(DWORD& dwAttributes, const wchar_t* szwPath, const std::wstring& wstrPath1,
                         const std::wstring& wstrPath2) {
    return RetryLoop(
        [&] {
            dwAttributes = GetFileAttributesW(szwPath);
            return dwAttributes != INVALID_FILE_ATTRIBUTES ? ERROR_SUCCESS : GetLastError();
        },
        wstrPath1, wstrPath2, true, nullptr);
}

DWORD RetryWin32FileCall(BOOL (*pfnCall)(LPCWSTR), const wchar_t* szwPath,
                         const std::wstring& wstrPath1, const std::wstring& wstrPath2) {
    return RetryLoop([&] { return pfnCall(szwPath) ? ERROR_SUCCESS : GetLastError(); }, wstrPath1,
                     wstrPath2, false, nullptr);
}

DWORD RetryWin32FileCall(BOOL (*pfnCall)(LPCWSTR, LPSECURITY_ATTRIBUTES), const wchar_t* szwPath,
                         const std::wstring& wstrPath1, const std::wstring& wstrPath2) {
    return RetryLoop([&] { return pfnCall(szwPath, nullptr) ? ERROR_SUCCESS : GetLastError(); },
                     wstrPath1, wstrPath2, false, nullptr);
}

DWORD RetryWin32FileCall(const std::function<DWORD()>& fnAttempt, const std::wstring& wstrPath1,
                         const std::wstring& wstrPath2) {
    return RetryLoop(fnAttempt, wstrPath1, wstrPath2, false, nullptr);
}

}  // namespace QZSTD_IO
