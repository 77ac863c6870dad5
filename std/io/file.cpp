// File objects and file mappings over the platform's file handles.
#include "std/io/file.h"

#include <windows.h>

#include <climits>
#include <string>

#include "io_guard.h"
#include "std/base/fatal.h"
#include "std/err/error.h"
#include "std/err/syserr.h"
#include "std/io/cloud.h"
#include "std/io/retry.h"
#include "std/rpt/reporter.h"
#include "std/stress/suffix.h"
#include "std/strings/template.h"
#include "std/time/measurer.h"
#include "std/trc/trace.h"

namespace QZSTD {
namespace {

const HANDLE c_invalid_fhandle_t = INVALID_HANDLE_VALUE;
constexpr uint64_t c_qwNoDeferredPos = ~uint64_t{0};

// The creation disposition of each creation code; 0 for a refused code.
DWORD DispositionOf(uint32_t dwCreation) {
    // Code 7 creates always, as 4 does.
    constexpr DWORD c_adwDispositions[] = {0,           OPEN_EXISTING, CREATE_NEW,
                                           OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING,
                                           0,           CREATE_ALWAYS};
    return dwCreation < std::size(c_adwDispositions) ? c_adwDispositions[dwCreation] : 0;
}

// The access of each access code (bits 0x4 and 0x8 masked off); 0 refused.
constexpr DWORD c_adwWin32Access[] = {0, GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};

bool IsOpenHandle(HANDLE h) { return h != nullptr && h != c_invalid_fhandle_t; }

// A handle that cannot be closed (or a view that cannot be unmapped) is a
// broken invariant.
void CloseOrStop(HANDLE h) noexcept {
    if (!CloseHandle(h)) {
        QZSTD_FatalTrap();
    }
}

// Owns the mapping handle and the view; the file may go first.
class CFileMapping final : public QZBaseImpl<FileMapping, 1> {
public:
    CFileMapping(uint64_t qwSize, HANDLE hMapping, void* pView)
        : m_qwSize(qwSize), m_hMapping(hMapping), m_pView(pView) {}
    ~CFileMapping() override {
        if (m_pView != nullptr && !UnmapViewOfFile(m_pView)) {
            QZSTD_FatalTrap();
        }
        if (IsOpenHandle(m_hMapping)) {
            CloseOrStop(m_hMapping);
        }
    }

    void* GetPointer() override { return m_pView; }
    uint64_t GetSize() override { return m_qwSize; }

private:
    uint64_t m_qwSize;
    HANDLE m_hMapping;
    void* m_pView;
};

}  // namespace

// The file object.  m_wstrRealPath is the path actually open: the name
// given, or a cloud file's local copy.  m_posDeferred is the position at
// which a file that Flush closed is opened again (all ones: none pending).
// m_bHandBackOwed is set from the moment Flush closes a local copy until the
// cloud storage has taken it back, so a failed hand-back is tried again by
// the next Flush and is never taken for a completed one.
class FileImpl : public File {
public:
    FileImpl(uint32_t dwAccess, uint32_t dwFlags, const wchar_t* szwPath)
        : m_dwAccess(dwAccess), m_dwFlags(dwFlags), m_wstrFileName(szwPath) {}

    // A cloud file's local copy written through this object that is still
    // open, or whose hand-back failed, has not reached the cloud: that is
    // reported.  (A copy whose open failed holds nothing to lose.)
    ~FileImpl() override {
        if ((m_dwAccess & c_dwFileAccessWrite) != 0 && PathsDiffer() &&
            (m_bHandBackOwed || (IsOpenHandle(m_hFile) && !IsReopenPending()))) {
            // Without memory for the text the event is dropped.
            QZERR_CatchErrors([&] {
                const std::wstring wstrText =
                    FormatMessageArgs(L"Cloud-path '%1' not flushed", {m_wstrFileName});
                QZSTD_Report(wstrText.c_str(), -1, L"QZSTD", __FILE__, __LINE__, 3);
            });
        }
        Close();
    }

    // Opens m_wstrRealPath (the cloud's local copy of a cloud path when
    // bCloudCheck is set) with the stored codes, dwCreation in place of the
    // stored creation code.  On failure the file is closed and the error
    // carries the I/O template.
    void Open(bool bCloudCheck, uint32_t dwCreation);

    uint32_t Read(void* pBuffer, uint32_t dwBuffer) override;
    uint32_t Write(const void* pBuffer, uint32_t dwBuffer) override;

    uint64_t Seek(int64_t nDistance, uint32_t dwMoveMethod) override;
    uint64_t GetSize() override;
    std::wstring GetFileName() override { return m_wstrFileName; }
    void Map(uint32_t dwAccess, uint64_t qwOffset, uint32_t dwSize,
             FileMapping** ppMapping) override;
    void SetEOF(uint64_t qwPosition) override;
    bool Flush(bool bThrow) override;

private:
    template <class Buffer, class Transfer>
    uint32_t TransferChecked(const char* szFunction, Buffer pBuffer, uint32_t dwBuffer,
                             Transfer transfer);
    bool IsReopenPending() const { return m_posDeferred != c_qwNoDeferredPos; }
    bool PathsDiffer() const { return m_wstrRealPath != m_wstrFileName; }

    // A file is usable while it is open or waits for its deferred reopen.
    void CheckUsable() const {
        QZSTD_CheckOrThrow(IsOpenHandle(m_hFile) || IsReopenPending(),
                           "m_hFile != c_invalid_fhandle_t");
    }
    void ReopenIfDeferred();
    uint64_t MovePointer(int64_t nDistance, DWORD dwMoveMethod);
    void Close() noexcept;

    // Runs fnBody; an error that escapes it is traced under szOperation,
    // gets the I/O template with the file's name and is thrown on.
    template <class F>
    void WithIoTemplate(const char* szOperation, F&& fnBody);

    uint32_t m_dwAccess;
    uint32_t m_dwFlags;
    HANDLE m_hFile = c_invalid_fhandle_t;
    std::wstring m_wstrFileName;
    std::wstring m_wstrRealPath;
    uint64_t m_posDeferred = c_qwNoDeferredPos;
    bool m_bHandBackOwed = false;
};

template <class F>
void FileImpl::WithIoTemplate(const char* szOperation, F&& fnBody) {
    CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors(fnBody);
    if (pError) {
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"QZSTD", szOperation);
        AttachFileErrorLocalization(pError, QZSTD_IO::c_nTemplateIo, m_wstrFileName.c_str(),
                                    nullptr);
        QZERR_RethrowError(pError);
    }
}

void FileImpl::Open(bool bCloudCheck, uint32_t dwCreation) {
    WithIoTemplate("QZSTD::FileImpl::Open", [&] {
        try {
            // The codes are checked before the cloud storage is asked for
            // a copy.
            const uint32_t dwAccess = m_dwAccess & ~c_dwFileAccessIgnored;
            const DWORD dwDisposition = DispositionOf(dwCreation);
            if (dwDisposition == 0) {
                QZSTD_ThrowBadParam("dwCreation");
            }
            const DWORD dwWin32Access = dwAccess < 4 ? c_adwWin32Access[dwAccess] : 0;
            if (dwWin32Access == 0) {
                QZSTD_ThrowBadParam("dwAccess");
            }
            if (QZSTD_IO::IsCloudStorageMode()) {
                QZSTD_IO::CreateParentInCloudDir(m_wstrFileName.c_str());
            }
            bool bInCloudFolder = false;
            if (bCloudCheck && QZSTD_IO::IsCloudStorageMode() &&
                QZSTD_IO::IsCloudPath(m_wstrFileName.c_str(), bInCloudFolder)) {
                m_wstrRealPath = QZSTD_IO::GetCloudStorage()->OpenLocalCopy(m_wstrFileName.c_str(),
                                                                            dwCreation, dwAccess);
            } else {
                m_wstrRealPath = m_wstrFileName;
            }

            DWORD dwWin32Flags = 0;
            if ((m_dwFlags & c_dwFileRandomAccess) != 0) dwWin32Flags |= FILE_FLAG_RANDOM_ACCESS;
            if ((m_dwFlags & c_dwFileSequentialScan) != 0)
                dwWin32Flags |= FILE_FLAG_SEQUENTIAL_SCAN;
            if ((m_dwFlags & c_dwFileTemporary) != 0) dwWin32Flags |= FILE_ATTRIBUTE_TEMPORARY;
            if ((m_dwFlags & c_dwFileWriteThrough) != 0 && !IsUnitTestMode()) {
                dwWin32Flags |= FILE_FLAG_WRITE_THROUGH;
            }

            if ((m_dwFlags & c_dwFileSingleOpen) != 0) {
                m_hFile = CreateFileW(m_wstrRealPath.c_str(), dwWin32Access,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, dwDisposition,
                                      dwWin32Flags, nullptr);
                if (!IsOpenHandle(m_hFile)) {
                    QZSTD_ThrowLastErrorNoMap();
                }
            } else {
                const DWORD dwError = QZSTD_IO::RetryWin32FileCall(
                    m_hFile, m_wstrRealPath.c_str(), dwWin32Access, dwDisposition, dwWin32Flags,
                    m_wstrRealPath, std::wstring(), (dwWin32Access & GENERIC_WRITE) == 0);
                if (dwError != ERROR_SUCCESS) {
                    QZSTD_ThrowWin32ErrorCode(dwError, true);
                }
            }
            QZSTD_CheckOrThrow(IsOpenHandle(m_hFile), "m_hFile != c_invalid_fhandle_t");
            QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD", L"File opened: '%ls'",
                            m_wstrFileName.c_str());
        } catch (...) {
            Close();
            throw;
        }
    });
}

// A local copy that Flush handed back is opened again as an existing file:
// the stored creation code may be "create always", which would empty the
// copy the cloud storage just took back.
void FileImpl::ReopenIfDeferred() {
    if (!IsReopenPending()) {
        return;
    }
    const uint64_t qwPos = m_posDeferred;
    m_posDeferred = c_qwNoDeferredPos;
    Open(true, c_dwFileOpenExisting);
    MovePointer(static_cast<int64_t>(qwPos), FILE_BEGIN);
}

uint64_t FileImpl::MovePointer(int64_t nDistance, DWORD dwMoveMethod) {
    const uint64_t qwDistance = static_cast<uint64_t>(nDistance);
    LONG nHigh = static_cast<LONG>(static_cast<uint32_t>(qwDistance >> 32));
    const DWORD dwLow = SetFilePointer(
        m_hFile, static_cast<LONG>(static_cast<uint32_t>(qwDistance)), &nHigh, dwMoveMethod);
    if (dwLow == INVALID_SET_FILE_POINTER) {
        const DWORD dwError = GetLastError();
        if (dwError != ERROR_SUCCESS) {
            QZSTD_ThrowWin32ErrorCode(dwError, true);
        }
    }
    return (static_cast<uint64_t>(static_cast<uint32_t>(nHigh)) << 32) | dwLow;
}

void FileImpl::Close() noexcept {
    if (!IsOpenHandle(m_hFile)) {
        m_hFile = c_invalid_fhandle_t;
        return;
    }
    CloseOrStop(m_hFile);
    m_hFile = c_invalid_fhandle_t;
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD", L"File closed: '%ls'",
                    m_wstrFileName.c_str());
}

// Read and Write: the same checks around one ReadFile or WriteFile call.
template <class Buffer, class Transfer>
uint32_t FileImpl::TransferChecked(const char* szFunction, Buffer pBuffer, uint32_t dwBuffer,
                                   Transfer transfer) {
    if (pBuffer == nullptr && dwBuffer != 0) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdBadParam, nullptr, "pBuffer");
    }
    uint32_t dwTransferred = 0;
    WithIoTemplate(szFunction, [&] {
        CheckUsable();
        ReopenIfDeferred();
        QZSTD_CHECK(dwBuffer < UINT_MAX);
        if (dwBuffer == 0) {
            return;
        }
        DWORD dwDone = 0;
        if (!transfer(m_hFile, pBuffer, dwBuffer, &dwDone, nullptr)) {
            QZSTD_ThrowLastError(true);
        }
        dwTransferred = dwDone;
    });
    return dwTransferred;
}

uint32_t FileImpl::Read(void* pBuffer, uint32_t dwBuffer) {
    return TransferChecked("QZSTD::FileImpl::Read", pBuffer, dwBuffer, ReadFile);
}

uint32_t FileImpl::Write(const void* pBuffer, uint32_t dwBuffer) {
    return TransferChecked("QZSTD::FileImpl::Write", pBuffer, dwBuffer, WriteFile);
}

uint64_t FileImpl::Seek(int64_t nDistance, uint32_t dwMoveMethod) {
    uint64_t qwPos = 0;
    WithIoTemplate("QZSTD::FileImpl::Seek", [&] {
        CheckUsable();
        ReopenIfDeferred();
        qwPos = MovePointer(nDistance, dwMoveMethod);
    });
    return qwPos;
}

void FileImpl::SetEOF(uint64_t qwPosition) {
    WithIoTemplate("QZSTD::FileImpl::SetEOF", [&] {
        CheckUsable();
        ReopenIfDeferred();
        MovePointer(static_cast<int64_t>(qwPosition), FILE_BEGIN);
        if (!SetEndOfFile(m_hFile)) {
            QZSTD_ThrowLastError(true);
        }
    });
}

uint64_t FileImpl::GetSize() {
    uint64_t qwSize = 0;
    WithIoTemplate("QZSTD::FileImpl::GetSize", [&] {
        CheckUsable();
        ReopenIfDeferred();
        DWORD dwHigh = 0;
        const DWORD dwLow = GetFileSize(m_hFile, &dwHigh);
        if (dwLow == INVALID_FILE_SIZE) {
            const DWORD dwError = GetLastError();
            if (dwError != ERROR_SUCCESS) {
                QZSTD_ThrowWin32ErrorCode(dwError, true);
            }
        }
        qwSize = (static_cast<uint64_t>(dwHigh) << 32) | dwLow;
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD", L"%hs('%ls') return %lld",
                        "QZSTD::FileImpl::GetSize", m_wstrFileName.c_str(),
                        static_cast<int64_t>(qwSize));
    });
    return qwSize;
}

void FileImpl::Map(uint32_t dwAccess, uint64_t qwOffset, uint32_t dwSize, FileMapping** ppMapping) {
    HANDLE hMapping = nullptr;
    void* pView = nullptr;
    CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
        QZSTD_CheckOutParam(ppMapping, "ppMapping");
        CheckUsable();
        ReopenIfDeferred();
        DWORD dwProtect = 0;
        DWORD dwViewAccess = 0;
        if (dwAccess == 1) {
            dwProtect = PAGE_READONLY;
            dwViewAccess = FILE_MAP_READ;
        } else if (dwAccess == 3) {
            dwProtect = PAGE_READWRITE;
            dwViewAccess = FILE_MAP_WRITE;
        } else if (dwAccess == 8) {
            dwProtect = PAGE_WRITECOPY;
            dwViewAccess = FILE_MAP_COPY;
        } else {
            QZSTD_ThrowBadParam("dwAccess");
        }
        // The whole file (offset and size 0) is mapped at the size it has
        // now, so that the mapping knows the length of its view.  An empty
        // file keeps the system's refusal of an empty mapping.
        uint64_t qwMaximum = qwOffset + dwSize;
        if (qwMaximum == 0) {
            DWORD dwHigh = 0;
            const DWORD dwLow = GetFileSize(m_hFile, &dwHigh);
            if (dwLow == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
                QZSTD_ThrowLastError(true);
            }
            qwMaximum = (static_cast<uint64_t>(dwHigh) << 32) | dwLow;
        }
        hMapping =
            CreateFileMappingW(m_hFile, nullptr, dwProtect, static_cast<DWORD>(qwMaximum >> 32),
                               static_cast<DWORD>(qwMaximum), nullptr);
        if (hMapping == nullptr) {
            QZSTD_ThrowLastError(true);
        }
        pView = MapViewOfFile(hMapping, dwViewAccess, static_cast<DWORD>(qwOffset >> 32),
                              static_cast<DWORD>(qwOffset), dwSize);
        if (pView == nullptr) {
            QZSTD_ThrowLastErrorNoMap();
        }
        const uint64_t qwViewSize = dwSize != 0 ? dwSize : qwMaximum - qwOffset;
        *ppMapping = new CFileMapping(qwViewSize, hMapping, pView);
    });
    if (pError) {
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"QZSTD", "QZSTD::FileImpl::Map");
        if (IsOpenHandle(hMapping)) {
            CloseOrStop(hMapping);
        }
        if (pView != nullptr && !UnmapViewOfFile(pView)) {
            QZSTD_FatalTrap();
        }
        QZERR_RethrowError(pError);
    }
}

bool FileImpl::Flush(bool bThrow) {
    CheckUsable();
    const bool bPathsDiffer = PathsDiffer();
    if (!IsUnitTestMode() && !bPathsDiffer && IsOpenHandle(m_hFile) && !FlushFileBuffers(m_hFile)) {
        if (!bThrow) {
            return false;
        }
        WithIoTemplate("QZSTD::FileImpl::Flush", [&] { QZSTD_ThrowLastError(true); });
    }
    if (bPathsDiffer && (!IsReopenPending() || m_bHandBackOwed)) {
        CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
            if (!IsReopenPending()) {
                m_posDeferred = MovePointer(0, FILE_CURRENT);
                Close();
                m_bHandBackOwed = true;
            }
            m_wstrRealPath = QZSTD_IO::GetCloudStorage()->FlushLocalCopy(m_wstrRealPath.c_str(),
                                                                         m_wstrFileName.c_str());
            m_bHandBackOwed = false;
        });
        if (pError) {
            QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"QZSTD",
                                   "QZSTD::FileImpl::Flush");
            if (!bThrow) {
                return false;
            }
            AttachFileErrorLocalization(pError, QZSTD_IO::c_nTemplateIo, m_wstrFileName.c_str(),
                                        nullptr);
            QZERR_RethrowError(pError);
        }
    }
    return true;
}

CAutoPtr<File> FileCreate2(const wchar_t* szwPath, uint32_t dwCreation, uint32_t dwAccess,
                           uint32_t dwFlags, bool bCloudCheck) {
    if (szwPath == nullptr || *szwPath == L'\0') {
        QZSTD_ThrowBadParam("szwPath");
    }
    QZDBG::CDbgTimeMeasurer3<char> measurer(L"QZSTD", "QZSTD::FileCreate2",
                                            QZSTDTRC::c_nLevelCalls);
    CAutoPtr<File> pResult;
    CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
        CAutoPtr<RcClassImpl<FileImpl, 1>> pFile(
            new RcClassImpl<FileImpl, 1>(dwAccess, dwFlags, szwPath));
        pFile->Open(bCloudCheck, dwCreation);
        pResult.Attach(pFile.Detach());
    });
    if (pError) {
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"QZSTD", "QZSTD::FileCreate2");
        AttachFileErrorLocalization(pError, QZSTD_IO::c_nTemplateOpen, szwPath, nullptr);
        measurer.EndWithError(pError);
        QZERR_RethrowError(pError);
    }
    return pResult;
}

}  // namespace QZSTD
