// File semaphores over the share modes of their lock files.
#include "std/io/filesem.h"

#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "io_guard.h"
#include "platform/utf.h"
#include "std/base/fatal.h"
#include "std/base/init.h"
#include "std/err/error.h"
#include "std/err/syserr.h"
#include "std/io/filesemmirror.h"
#include "std/io/retry.h"
#include "std/io/seqstream.h"
#include "std/thr/critsec.h"
#include "std/time/measurer.h"
#include "std/time/time.h"
#include "std/trc/trace.h"

namespace QZSTD {
namespace {

// Shared by the trace calls and the call timers of the class below, so that both report under one
// module name.
constexpr wchar_t c_szwTraceModule[] = L"QZSTD";
// A time-out of -1 skips the tick comparison in EnterI, so such a wait has no deadline. It can
// still end through an error other than a busy lock, or through shutdown if the caller asked for
// that.
constexpr int32_t c_lInfinite = -1;

// The second global critical section, held for a scope.
class GlobalLock2Guard {
public:
    GlobalLock2Guard() {
        QZSTD_GetGlobalCS2(m_pCS.Out());
        m_pCS->Enter();
    }
    // The body leaves the section before m_pCS is destroyed, so the pointer is still valid for the
    // call.
    ~GlobalLock2Guard() { m_pCS->Leave(); }
    GlobalLock2Guard(const GlobalLock2Guard&) = delete;
    GlobalLock2Guard& operator=(const GlobalLock2Guard&) = delete;

private:
    CAutoPtr<CriticalSection> m_pCS;
};

// Called from a destructor and declared noexcept, so a failed close cannot be reported as an
// error. It stops the process instead, because a handle that stays open would keep the lock held.
void CloseOrStop(HANDLE hFile) noexcept {
    if (!CloseHandle(hFile)) {
        QZSTD_FatalTrap();
    }
}

}  // namespace

// m_wstrName keeps the name as given, while m_wstrLockFile is the path that gets opened.
// m_bMirrored records whether the mapping replaced the path, and EnterI uses it to decide whether
// the original name must be written into the file.
CFileSemaphoreNoReadLock::CFileSemaphoreNoReadLock(const std::wstring& wstrName)
    : m_wstrName(wstrName) {
    QZDBG::CDbgTimeMeasurer3<char> measurer(
        c_szwTraceModule, "QZSTD::CFileSemaphoreNoReadLock::CFileSemaphoreNoReadLock",
        QZSTDTRC::c_nLevelCalls);
    m_wstrLockFile = QZSTD_IO::FileSemMirrorPath(m_wstrName.c_str(), m_bMirrored);
}

// Closing the handle gives up the lock, but unlike Leave this does not delete the lock file.
CFileSemaphoreNoReadLock::~CFileSemaphoreNoReadLock() {
    QZDBG::CDbgTimeMeasurer3<char> measurer(
        c_szwTraceModule, "QZSTD::CFileSemaphoreNoReadLock::~CFileSemaphoreNoReadLock",
        QZSTDTRC::c_nLevelCalls);
    if (m_hFile != nullptr) {
        CloseOrStop(m_hFile);
    }
}

void CFileSemaphoreNoReadLock::Enter(bool bReadOnly, int32_t lTimeout) {
    EnterI(bReadOnly, lTimeout, false);
}

void CFileSemaphoreNoReadLock::Enter(bool bReadOnly, int32_t lTimeout, bool bStopOnShutdown) {
    EnterI(bReadOnly, lTimeout, bStopOnShutdown);
}

// Takes the lock exclusively through the first interface, so the mode afterwards is 0. The
// deletion itself is left to Leave, which tries it after either mode.
void CFileSemaphoreNoReadLock::EnterForDelete(int32_t lTimeout) {
    QZDBG::CDbgTimeMeasurer3<char> measurer(c_szwTraceModule,
                                            "QZSTD::CFileSemaphoreNoReadLock::EnterForDelete",
                                            QZSTDTRC::c_nLevelCalls);
    static_cast<FileSemaphoreNoReadLock*>(this)->Enter(false, lTimeout);
}

// Returns -1 when not held, 0 for exclusive and 1 for shared. m_nReadOnly changes together with
// m_hFile under the same global section.
int CFileSemaphoreNoReadLock::GetLockMode() {
    GlobalLock2Guard lock;
    return m_nReadOnly;
}

// The lock is the open handle itself: the share mode makes the system refuse conflicting opens,
// and this method polls until an open succeeds. The state is checked before the wait and again
// after it, since the global section is not held while waiting.
void CFileSemaphoreNoReadLock::EnterI(bool bReadOnly, int32_t lTimeout, bool bStopOnShutdown) {
    static constexpr char c_szFunction[] = "QZSTD::CFileSemaphoreNoReadLock::EnterI";
    QZDBG::CDbgTimeMeasurer3<char> measurer(c_szwTraceModule, c_szFunction,
                                            QZSTDTRC::c_nLevelCalls);
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, c_szwTraceModule,
                    L"%ls lock('%ls' -> {'%ls', %u}) -- bReadOnly:%u, lTimeout:%u",
                    bReadOnly ? L"Shared" : L"Exclusive", m_wstrName.c_str(),
                    m_wstrLockFile.c_str(), static_cast<uint32_t>(m_bMirrored),
                    static_cast<uint32_t>(bReadOnly), static_cast<uint32_t>(lTimeout));
    HANDLE hFile = INVALID_HANDLE_VALUE;
    QZSTD_IO::RunWithFileError(
        c_szFunction, QZSTDTRC::c_nLevelCalls, QZSTD_IO::c_nTemplateIo, m_wstrLockFile.c_str(),
        nullptr, [&] {
            {
                // Without this early check, an object that already holds the lock exclusively
                // would collide with its own handle and wait for itself, forever with time-out -1.
                GlobalLock2Guard lock;
                QZSTD_CheckOrThrow(m_hFile == nullptr, "!m_hFile");
                QZSTD_CheckOrThrow(m_nReadOnly == -1, "-1 == m_nReadOnly");
            }
            // Two shared holders ask for read and share read, so both opens succeed. An exclusive
            // one asks for write, which shared holders do not share, and shares nothing itself, so
            // it excludes both kinds.
            const DWORD dwAccess = bReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
            const DWORD dwShare = bReadOnly ? FILE_SHARE_READ : 0;
            const uint32_t nStart = GetTickCounter()->GetTicks32();
            bool bAccessChecked = false;
            for (uint32_t i = 0;; ++i) {
                // OPEN_ALWAYS creates the file when it is missing, which is the normal case after
                // the last holder has deleted it in Leave.
                hFile = CreateFileW(m_wstrLockFile.c_str(), dwAccess, dwShare, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY, nullptr);
                if (hFile != INVALID_HANDLE_VALUE) {
                    break;
                }
                const DWORD dwError = GetLastError();
                // Just these two codes can mean a busy lock; Windows also answers access denied
                // for a file whose deletion is pending. Another error, such as a missing folder,
                // is thrown at once even with an infinite time-out.
                if (dwError != ERROR_ACCESS_DENIED && dwError != ERROR_SHARING_VIOLATION) {
                    QZSTD_ThrowWin32ErrorCode(dwError, true);
                }
                QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, c_szwTraceModule,
                                L"%hs: error 0x%X for '%ls', i=%zd", c_szFunction, dwError,
                                m_wstrLockFile.c_str(), static_cast<ptrdiff_t>(i));
                // Attempted at most once per entry, however many tries follow.
                if (dwError == ERROR_ACCESS_DENIED && !bAccessChecked) {
                    bAccessChecked = true;
                    QZSTD_IO::Win32_Fix_ERROR_ACCESS_DENIED(m_wstrLockFile, false);
                }
                // Time-out 0 means a single attempt with no delay.
                if (lTimeout == 0) {
                    QZERR_throwError(L"QZSTD", QZERR::c_nStdTimeout, nullptr);
                }
                if (lTimeout != c_lInfinite) {
                    const uint32_t nNow = GetTickCounter()->GetTicks32();
                    // Unsigned subtraction survives a wrap of the 32-bit tick count: from
                    // 0xFFFFFF00 to 0x00000100 the differences are 0x200 and 0xFFFFFE00, and the
                    // smaller gives 512 elapsed ticks.
                    const uint32_t nElapsed = std::min(nNow - nStart, nStart - nNow);
                    if (nElapsed >= static_cast<uint32_t>(lTimeout)) {
                        QZERR_throwError(L"QZSTD", QZERR::c_nStdTimeout, nullptr);
                    }
                }
                // Tested after a failed open, so a free lock is still entered during shutdown.
                if (bStopOnShutdown && QZSTD_GetShutdownFlag()) {
                    QZSTD_ThrowAppInitializing();
                }
                QZSTD_IO::WaitRetryDelay(i);
            }
            // A null m_hFile stands for "not held", so a null handle could not be stored as a held
            // lock.
            QZSTD_CheckOrThrow(hFile != nullptr, "!!hFile");
            // Needs the exclusive mode: a shared handle has no write access. It runs before the
            // handle is stored, so a failed write leaves the object marked as not held.
            if (!bReadOnly && m_bMirrored) {
                SaveMirroredPathToFile(hFile);
            }
            GlobalLock2Guard lock;
            // Another thread may have entered through this same object during the wait, for
            // example when both asked for shared access.
            QZSTD_CheckOrThrow(m_hFile == nullptr, "!m_hFile");
            QZSTD_CheckOrThrow(m_nReadOnly == -1, "-1 == m_nReadOnly");
            // Ownership passes to the object here, and the local is reset so that the check after
            // the call does not close the handle again.
            m_hFile = std::exchange(hFile, INVALID_HANDLE_VALUE);
            m_nReadOnly = bReadOnly ? 1 : 0;
        });
    if (hFile != INVALID_HANDLE_VALUE) {
        CloseOrStop(hFile);
    }
}

// Records the original name in the mirrored lock file, as UTF-8 with its CRC, replacing what an
// earlier holder wrote.
void CFileSemaphoreNoReadLock::SaveMirroredPathToFile(HANDLE hFile) {
    static constexpr char c_szFunction[] =
        "QZSTD::CFileSemaphoreNoReadLock::SaveMirroredPathToFile";
    if (hFile == nullptr) {
        QZSTD_ThrowBadParam("hFile");
    }
    QZSTD_IO::RunWithFileError(
        c_szFunction, 0, QZSTD_IO::c_nTemplateIo, m_wstrLockFile.c_str(), nullptr, [&] {
            QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, c_szwTraceModule, L"%hs: wstrMirroredFile=%ls",
                            c_szFunction, m_wstrLockFile.c_str());
            // INVALID_SET_FILE_POINTER can also be a valid low half of a position, so the last
            // error decides, and it must be cleared first.
            SetLastError(0);
            if (SetFilePointer(hFile, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
                GetLastError() != 0) {
                QZSTD_ThrowLastErrorNoMap();
            }
            std::string strPath = QZPLAT::WideToUtf8(m_wstrName);
            // Cuts the text at the first NUL, so the CRC and the record cover the same bytes,
            // without a terminator.
            strPath.resize(std::strlen(strPath.c_str()));
            const uint32_t dwCrc =
                static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(strPath.data()),
                                            static_cast<uInt>(strPath.size())));
            QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, c_szwTraceModule,
                            L"%hs: Saving lock path '%ls', string length=%d, crc32=%d",
                            c_szFunction, m_wstrName.c_str(), static_cast<int32_t>(strPath.size()),
                            static_cast<int32_t>(dwCrc));
            StackRcClassImpl<Win32_SeqWriteSimplestFileStreamImpl, 1> stream(hFile);
            QZSTD_IO::WriteMirroredPathRecord(&stream, dwCrc, strPath);
            // Cuts the file at the current position. If the old record had 80 bytes and the new
            // one 50, the last 30 would otherwise remain.
            if (!SetEndOfFile(hFile)) {
                QZSTD_ThrowLastErrorNoMap();
            }
        });
}

// May be called without a preceding Enter: there is then no handle to close, but the lock file is
// still deleted if nobody has it open.
void CFileSemaphoreNoReadLock::Leave() {
    QZDBG::CDbgTimeMeasurer3<char> measurer(
        c_szwTraceModule, "QZSTD::CFileSemaphoreNoReadLock::Leave", QZSTDTRC::c_nLevelCalls);
    HANDLE hFile = nullptr;
    {
        GlobalLock2Guard lock;
        if (m_hFile != nullptr) {
            QZSTDTRC::Trace(
                QZSTDTRC::c_nLevelCalls, c_szwTraceModule, L"%ls lock('%ls' -> {'%ls', %u})",
                m_nReadOnly == 0 ? L"Leave exclusive" : L"Leave shared", m_wstrName.c_str(),
                m_wstrLockFile.c_str(), static_cast<uint32_t>(m_bMirrored));
        }
        // Taking the handle and resetting the mode in one locked step means that of two concurrent
        // calls just one gets the handle to close. The close and the deletion run outside the
        // global section.
        hFile = std::exchange(m_hFile, nullptr);
        m_nReadOnly = -1;
    }
    if (hFile != nullptr && hFile != INVALID_HANDLE_VALUE) {
        CloseOrStop(hFile);
    }
    // Refused (32) while another holder has the file open: the last holder
    // removes it.
    DeleteFileW(m_wstrLockFile.c_str());
}

// A constructor that throws gets no destructor call, so Leave runs only after an Enter that
// succeeded.
AutoFileSemaphore::AutoFileSemaphore(FileSemaphoreNoReadLock* pSem, bool bReadOnly,
                                     int32_t lTimeout, bool bStopOnShutdown) {
    if (pSem == nullptr) {
        QZSTD_ThrowBadParam("pSem");
    }
    // Holds the added reference during the wait; if Enter throws, pHeld releases it.
    CAutoPtr<FileSemaphoreNoReadLock> pHeld(pSem);
    pSem->AddRef();
    if (bStopOnShutdown) {
        CAutoPtr<FileSemaphoreNoReadLock2> pSem2;
        // The shutdown option exists just on the second interface, so a semaphore without it is
        // rejected as a bad parameter rather than entered without the option.
        if (!pSem->QueryInterface(FileSemaphoreNoReadLock2::c_szInterfaceName,
                                  reinterpret_cast<void**>(pSem2.Out()))) {
            QZSTD_ThrowBadParam("pSem");
        }
        pSem2->Enter(bReadOnly, lTimeout, true);
    } else {
        pSem->Enter(bReadOnly, lTimeout);
    }
    m_pSem = std::move(pHeld);
}

AutoFileSemaphore::~AutoFileSemaphore() { m_pSem->Leave(); }

}  // namespace QZSTD

// The out pointer is checked before the name. An empty name is refused here, before an object is
// built from it.
void QZSTD_CreateFileSemaphoreNoReadLock(const std::wstring& wsName,
                                         QZSTD::FileSemaphoreNoReadLock** ppSem) {
    QZDBG::CDbgTimeMeasurer3<char> measurer(L"QZSTD", "QZSTD_CreateFileSemaphoreNoReadLock",
                                            QZSTDTRC::c_nLevelCalls);
    QZSTD_CheckOutParam(ppSem, "ppSem");
    if (wsName.empty()) {
        QZSTD_ThrowBadParam("wsName");
    }
    *ppSem = new QZSTD::RcClassImpl<QZSTD::CFileSemaphoreNoReadLock, 1>(wsName);
}
