// The file store of configuration flags: every flag is one file in a
// storage folder under the data root.
//
// A writer never writes into a flag file in place: it writes "~name~" and
// renames it over the flag file while it holds the folder's ".lock"
// semaphore exclusively, so a reader (which takes no lock) sees a complete
// old or new value, and a writer killed midway leaves the old value and a
// temporary file that the next write replaces.  Holders of the semaphore
// are waited for at most c_lLockTimeout, and not at all once the framework
// shuts down.
//
// A process with effective uid 0 reads only flag files that it could have
// written itself: the file and its folders below the data root owned by
// uid 0 and writable by nobody else.  Any other file counts as absent.
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <string>

#include "flags_base.h"
#include "platform/fsowner.h"
#include "std/conf/configflags.h"
#include "std/conf/dataroot.h"
#include "std/err/error.h"
#include "std/io/cloud.h"
#include "std/io/copymove.h"
#include "std/io/del_path.h"
#include "std/io/dirops.h"
#include "std/io/file.h"
#include "std/io/filesem.h"
#include "std/io/pathappend.h"
#include "std/strings/conv.h"
#include "std/time/measurer.h"
#include "std/trc/trace.h"

namespace QZSTDCONF {

// The largest flag file that is read.
constexpr uint64_t c_qwMaxFileSize = 0x4000000;

namespace {

constexpr wchar_t c_szwLockFile[] = L".lock";
// How long a save or a retried load waits for the folder's semaphore.
constexpr int32_t c_lLockTimeout = 120000;

// The names the store keeps for itself: its lock file, the folder entries
// and the temporary files of writes.
bool IsReservedName(const wchar_t* szwName) {
    const size_t cch = std::wcslen(szwName);
    return std::wcscmp(szwName, c_szwLockFile) == 0 || std::wcscmp(szwName, L".") == 0 ||
           std::wcscmp(szwName, L"..") == 0 || (szwName[0] == L'~' && szwName[cch - 1] == L'~');
}

void CheckFileFlagName(const wchar_t* szwName, const char* szFile = __builtin_FILE(),
                       int32_t nLine = __builtin_LINE()) {
    CheckFlagName(szwName, szFile, nLine);
    if (IsReservedName(szwName)) {
        QZSTD_ThrowBadParam("szwName", szFile, nLine);
    }
}

// Whether the text is a number in base 0 of the unsigned conversion that
// takes all of it with no range error.  A sign is allowed; a negative value
// wraps as the C conversion does, so "-1" is the largest value.
bool ParseUnsigned32(const std::wstring& wstrText, uint32_t& dwValue) {
    const wchar_t* szw = wstrText.c_str();
    wchar_t* pEnd = nullptr;
    errno = 0;
    const unsigned long long qw = std::wcstoull(szw, &pEnd, 0);
    if (pEnd == szw || *pEnd != L'\0' || errno == ERANGE) {
        return false;
    }
    // The 64-bit conversion wrapped a negative value in 64 bits; the
    // magnitude decides the 32-bit range.
    const wchar_t* p = szw;
    while (std::iswspace(*p)) {
        ++p;
    }
    const bool bNegative = *p == L'-';
    const unsigned long long qwMagnitude = bNegative ? 0 - qw : qw;
    if (qwMagnitude > UINT32_MAX) {
        return false;
    }
    dwValue = static_cast<uint32_t>(bNegative ? 0 - qwMagnitude : qwMagnitude);
    return true;
}

bool ParseUnsigned64(const std::wstring& wstrText, uint64_t& qwValue) {
    const wchar_t* szw = wstrText.c_str();
    wchar_t* pEnd = nullptr;
    errno = 0;
    const unsigned long long qw = std::wcstoull(szw, &pEnd, 0);
    if (pEnd != szw && *pEnd == L'\0' && errno != ERANGE) {
        qwValue = qw;
        return true;
    }
    errno = 0;
    const long long n = std::wcstoll(szw, &pEnd, 0);
    if (pEnd != szw && *pEnd == L'\0' && errno != ERANGE) {
        qwValue = static_cast<uint64_t>(n);
        return true;
    }
    return false;
}

std::wstring Decimal(uint64_t qw) { return std::to_wstring(qw); }

class FileConfigFlagsImpl : public ConfigFlagsBase<FileConfigFlagsImpl> {
public:
    // The double forms come from the base: both stay visible beside the
    // forms overridden here.
    using ConfigFlagsBase<FileConfigFlagsImpl>::LoadFlag;
    using ConfigFlagsBase<FileConfigFlagsImpl>::SaveFlag;

    FileConfigFlagsImpl(const wchar_t* szwProduct, const wchar_t* szwVersion,
                        const wchar_t* szwSection, int32_t nLayout) {
        if (nLayout >= 0 && nLayout <= 3) {
            m_wstrDataRoot = GetDefaultDir_(QZSTD_GetDefaultDataRootPattern(), nLayout >= 2);
            m_bNoDataRoot = m_wstrDataRoot.empty();
        }
        m_wstrRoot = QZSTD::CombinePath(m_wstrDataRoot, szwProduct);
        m_wstrRoot = QZSTD::CombinePath(m_wstrRoot, szwVersion);
        if (szwSection != nullptr && *szwSection != L'\0') {
            m_wstrRoot = QZSTD::CombinePath(m_wstrRoot, szwSection);
        }
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, c_szwFlagsTraceModule,
                        L"%hs('%ls', '%ls', '%ls', %d): m_wstrRoot='%ls'",
                        "QZSTDCONF::FileConfigFlagsImpl::FileConfigFlagsImpl", szwProduct,
                        szwVersion, szwSection != nullptr ? szwSection : L"", nLayout,
                        m_wstrRoot.c_str());
    }

    bool RemoveStorage() override {
        static constexpr char c_szFunction[] = "QZSTDCONF::FileConfigFlagsImpl::RemoveStorage";
        QZDBG::CDbgTimeMeasurer3<char> measurer(c_szwFlagsTraceModule, c_szFunction,
                                                QZSTDTRC::c_nLevelFull);
        bool bRemoved = false;
        RunFlagOperation(
            [&] {
                CheckDataRoot();
                bRemoved = QZSTD_DeletePath2(m_wstrRoot.c_str(), false);
            },
            5, c_szFunction);
        return bRemoved;
    }

    bool RemoveFlag(const wchar_t* szwName) override {
        static constexpr char c_szFunction[] = "QZSTDCONF::FileConfigFlagsImpl::RemoveFlag";
        TraceFlagEntry(c_szFunction, szwName);
        bool bRemoved = false;
        RunFlagOperation(
            [&] {
                CheckFileFlagName(szwName);
                CheckDataRoot();
                bRemoved = QZSTD_Unlink3(FlagPath(szwName).c_str(), true, true);
            },
            5, c_szFunction);
        return bRemoved;
    }

    bool IsExistFlag(const wchar_t* szwName) override {
        static constexpr char c_szFunction[] = "QZSTDCONF::FileConfigFlagsImpl::IsExistFlag";
        TraceFlagEntry(c_szFunction, szwName);
        bool bExists = false;
        RunFlagOperation(
            [&] {
                CheckFileFlagName(szwName);
                CheckDataRoot();
                const std::wstring wstrPath = FlagPath(szwName);
                bExists = QZSTD_IfExists3(wstrPath.c_str(), true) && IsTrusted(wstrPath);
            },
            5, c_szFunction);
        return bExists;
    }

    QZSTD::MemoryChunk* LoadFlag(const wchar_t* szwName, QZSTD::MemoryChunk* pDefault) override {
        std::string strValue = ChunkBytes(pDefault);
        DoRead(szwName, strValue);
        return LoadedChunk(szwName, strValue, "QZSTDCONF::FileConfigFlagsImpl::LoadFlag");
    }

    std::wstring LoadFlag(const wchar_t* szwName, const wchar_t* szwDefault) override {
        std::wstring wstrValue = szwDefault != nullptr ? szwDefault : L"";
        DoRead(szwName, wstrValue);
        TraceFlagValue(true, szwName, wstrValue.c_str());
        return wstrValue;
    }

    uint64_t LoadFlag(const wchar_t* szwName, uint64_t qwDefault) override {
        std::wstring wstrText;
        DoRead(szwName, wstrText);
        uint64_t qwValue = qwDefault;
        if (!wstrText.empty() && !ParseUnsigned64(wstrText, qwValue)) {
            qwValue = qwDefault;
        }
        TraceFlagValue(true, szwName, qwValue);
        return qwValue;
    }

    uint32_t LoadFlag(const wchar_t* szwName, uint32_t dwDefault) override {
        std::wstring wstrText;
        DoRead(szwName, wstrText);
        uint32_t dwValue = dwDefault;
        if (!wstrText.empty() && !ParseUnsigned32(wstrText, dwValue)) {
            int32_t n = 0;
            dwValue = QZSTD_StrToInt32(wstrText.c_str(), &n) ? static_cast<uint32_t>(n) : dwDefault;
        }
        TraceFlagValue(true, szwName, dwValue);
        return dwValue;
    }

    void SaveFlag(const wchar_t* szwName, QZSTD::MemoryChunk* pValue) override {
        const std::string strBytes = ChunkBytes(pValue);
        TraceFlagBytes(false, szwName, strBytes.size());
        DoDataWrite(szwName, strBytes.data(), strBytes.size());
    }

    void SaveFlag(const wchar_t* szwName, const wchar_t* szwValue) override {
        const wchar_t* szwText = szwValue != nullptr ? szwValue : L"";
        TraceFlagValue(false, szwName, szwText);
        SaveText(szwName, szwText);
    }

    void SaveFlag(const wchar_t* szwName, uint64_t qwValue) override {
        TraceFlagValue(false, szwName, qwValue);
        SaveText(szwName, Decimal(qwValue).c_str());
    }

    void SaveFlag(const wchar_t* szwName, uint32_t dwValue) override {
        TraceFlagValue(false, szwName, dwValue);
        SaveText(szwName, Decimal(dwValue).c_str());
    }

private:
    std::wstring FlagPath(const wchar_t* szwName) const {
        return QZSTD::CombinePath(m_wstrRoot, szwName);
    }

    // The store of a layout whose data root could not be found works
    // nowhere: a relative folder would depend on the current folder.
    void CheckDataRoot(const char* szFile = __builtin_FILE(), int32_t nLine = __builtin_LINE()) {
        QZSTD_CheckOrThrow(!m_bNoDataRoot, "!m_wstrDataRoot.empty()", szFile, nLine);
    }

    // Under effective uid 0: the flag file and its folders below the data
    // root are owned by uid 0 and writable by nobody else.
    bool IsTrusted(const std::wstring& wstrPath) const {
        if (QZPLAT::GetEffectiveUserId() != 0) {
            return true;
        }
        std::wstring wstrCheck = wstrPath;
        for (;;) {
            DWORD dwUid = 0;
            DWORD dwMode = 0;
            if (!QZPLAT::GetFileOwnerAndMode(wstrCheck.c_str(), &dwUid, &dwMode) || dwUid != 0 ||
                (dwMode & 022) != 0) {
                QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, c_szwFlagsTraceModule,
                                L"%hs: '%ls' is not owned by root or writable by others; the flag "
                                L"'%ls' counts as absent",
                                "QZSTDCONF::FileConfigFlagsImpl", wstrCheck.c_str(),
                                wstrPath.c_str());
                return false;
            }
            const size_t nSlash = wstrCheck.find_last_of(L'/');
            if (nSlash == std::wstring::npos || nSlash == 0) {
                return true;
            }
            wstrCheck.resize(nSlash);
            if (wstrCheck.size() < m_wstrDataRoot.size() ||
                QZSTD::CombinePath(wstrCheck, L"") == m_wstrDataRoot) {
                return true;
            }
        }
    }

    void SaveText(const wchar_t* szwName, const wchar_t* szwText) {
        const QZSTD::CWideToUtf8 utf8(szwText);
        DoDataWrite(szwName, utf8.Get(), std::strlen(utf8.Get()));
    }

    // Reads the flag file's bytes; an unreadable flag leaves strValue as it
    // was.
    void ReadBytes(const std::wstring& wstrPath, std::string& strValue) {
        QZSTD::CAutoPtr<QZSTD::File> pFile =
            QZSTD::FileCreate2(wstrPath.c_str(), QZSTD::c_dwFileOpenExisting,
                               QZSTD::c_dwFileAccessRead, QZSTD::c_dwFileSequentialScan, true);
        const uint64_t qwSize = pFile->GetSize();
        QZSTD_CHECK(qwSize <= c_qwMaxFileSize);
        // At most qwSize bytes are kept, so no more are asked for: a file
        // that grew meanwhile is cut at its size when it was opened.
        std::string strRead(static_cast<size_t>(qwSize), '\0');
        const uint32_t cbRead =
            qwSize == 0 ? 0 : pFile->Read(strRead.data(), static_cast<uint32_t>(qwSize));
        strRead.resize(cbRead);
        pFile.Reset();
        if (!IsTrusted(wstrPath)) {
            QZERR_throwError(L"QZSTD", QZERR::c_nStdNotFound, nullptr);
        }
        strValue.swap(strRead);
    }

    // The read of every load, into bytes or text.  The first read takes no
    // lock; one that fails for another reason than a missing file is tried
    // once more under the folder's semaphore entered shared.
    template <class Value>
    void DoRead(const wchar_t* szwName, Value& value) {
        static constexpr char c_szFunction[] = "QZSTDCONF::FileConfigFlagsImpl::DoRead";
        QZDBG::CDbgTimeMeasurer3<char> measurer(c_szwFlagsTraceModule, c_szFunction,
                                                QZSTDTRC::c_nLevelFull);
        RunFlagOperation(
            [&] {
                CheckFileFlagName(szwName);
                CheckDataRoot();
                const std::wstring wstrPath = FlagPath(szwName);
                std::string strBytes;
                QZSTD::CAutoPtr<QZERR::Error> pError =
                    QZERR_CatchErrors([&] { ReadBytes(wstrPath, strBytes); });
                if (pError) {
                    QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"", c_szFunction);
                    QZERR_TraceCaughtError(QZSTDTRC::c_nLevelCalls, pError, L"", c_szFunction);
                    const int32_t nCode = pError->GetCode();
                    if (nCode == QZERR::c_nStdNotFound || nCode == QZERR::c_nStdNoSuchFile) {
                        QZERR_RethrowError(pError);
                    }
                    QZSTD::CAutoPtr<QZSTD::FileSemaphoreNoReadLock> pSem;
                    QZSTD_CreateFileSemaphoreNoReadLock(
                        QZSTD::CombinePath(m_wstrRoot, c_szwLockFile), pSem.Out());
                    QZSTD::AutoFileSemaphore lock(pSem, true, c_lLockTimeout, true);
                    ReadBytes(wstrPath, strBytes);
                }
                Assign(strBytes, value);
            },
            5, c_szFunction);
    }

    static void Assign(std::string& strBytes, std::string& strValue) { strValue.swap(strBytes); }
    // Text up to the first zero byte, one leading byte-order mark removed.
    static void Assign(const std::string& strBytes, std::wstring& wstrValue) {
        std::wstring wstrText = QZSTD::AnsiToWide(strBytes.c_str()).Get();
        if (!wstrText.empty() && wstrText[0] == L'\xFEFF') {
            wstrText.erase(0, 1);
        }
        wstrValue.swap(wstrText);
    }

    void DoDataWrite(const wchar_t* szwName, const void* pData, size_t cbData) {
        static constexpr char c_szFunction[] = "QZSTDCONF::FileConfigFlagsImpl::DoDataWrite";
        RunFlagOperation(
            [&] {
                CheckFileFlagName(szwName);
                CheckDataRoot();
                QZSTD_CHECK(cbData <= c_qwMaxFileSize);
                QZSTD_CreatePath3(m_wstrRoot.c_str(), true);
                std::wstring wstrTarget, wstrTemp;
                QZSTD_PathAppend(m_wstrRoot, szwName, wstrTarget);
                QZSTD_PathAppend(m_wstrRoot, std::wstring(L"~") + szwName + L"~", wstrTemp);
                bool bInCloudFolder = false;
                const bool bDirect = QZSTD_IO::IsCloudStorageMode() &&
                                     QZSTD_IO::IsCloudPath(wstrTarget.c_str(), bInCloudFolder);
                const std::wstring& wstrWrite = bDirect ? wstrTarget : wstrTemp;

                QZSTD::CAutoPtr<QZSTD::FileSemaphoreNoReadLock> pSem;
                QZSTD_CreateFileSemaphoreNoReadLock(QZSTD::CombinePath(m_wstrRoot, c_szwLockFile),
                                                    pSem.Out());
                QZSTD::AutoFileSemaphore lock(pSem, false, c_lLockTimeout, true);
                QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
                    QZSTD::CAutoPtr<QZSTD::File> pFile = QZSTD::FileCreate2(
                        wstrWrite.c_str(), QZSTD::c_dwFileCreateAlways, QZSTD::c_dwFileAccessWrite,
                        QZSTD::c_dwFileSequentialScan, true);
                    pFile->Write(pData, static_cast<uint32_t>(cbData));
                    pFile->Flush(true);
                    if (bDirect) {
                        pFile->Flush(true);
                        pFile.Reset();
                    } else {
                        pFile.Reset();
                        QZSTD_Rename2(wstrTemp.c_str(), wstrTarget.c_str());
                    }
                });
                if (pError) {
                    QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"", c_szFunction);
                    QZERR_TraceCaughtError(QZSTDTRC::c_nLevelSummary, pError, L"", c_szFunction);
                    if (!bDirect) {
                        QZSTD_Unlink3(wstrTemp.c_str(), false, true);
                    }
                    QZERR_RethrowError(pError);
                }
            },
            1, c_szFunction);
    }

    std::wstring m_wstrDataRoot;
    bool m_bNoDataRoot = false;
    std::wstring m_wstrRoot;
};

}  // namespace

QZSTD::ConfigFlags* NewFileConfigFlags(const wchar_t* szwProduct, const wchar_t* szwVersion,
                                       const wchar_t* szwSection, int32_t nLayout) {
    return new QZSTD::RcClassImpl<FileConfigFlagsImpl, 1>(szwProduct, szwVersion, szwSection,
                                                          nLayout);
}

}  // namespace QZSTDCONF
