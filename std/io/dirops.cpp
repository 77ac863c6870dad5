// Single file-system objects: existence and directory queries, folder
// creation with all parents, removal of one folder or one file.
#include "std/io/dirops.h"

#include <windows.h>

#include <string>

#include "dirops_internal.h"
#include "io_guard.h"
#include "std/base/fatal.h"
#include "std/base/init.h"
#include "std/err/error.h"
#include "std/err/syserr.h"
#include "std/io/cloud.h"
#include "std/io/path.h"
#include "std/io/retry.h"
#include "std/time/measurer.h"
#include "std/trc/trace.h"

namespace {

using QZSTD_IO::CheckPathParam;

bool IsMissing(DWORD dwError) {
    return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND;
}

// The cloud storage, when the mode is on and szwPath is a cloud path; null
// otherwise.  A cloud path without a component is QZSTD 1194.
QZSTD::CAutoPtr<QZSTD_IO::CloudStorage> CloudStorageFor(const wchar_t* szwPath) {
    bool bInCloudFolder = false;
    if (QZSTD_IO::IsCloudStorageMode() && QZSTD_IO::IsCloudPath(szwPath, bInCloudFolder)) {
        return QZSTD_IO::GetCloudStorage();
    }
    return nullptr;
}

// What the cloud storage knows of a path.
struct CloudPathInfo {
    bool bExists = true;  // preset, as the component expects
    bool bDirectory = false;
};

CloudPathInfo AskCloud(QZSTD_IO::CloudStorage* pCloud, const wchar_t* szwPath) {
    CloudPathInfo info;
    pCloud->GetPathInfo(szwPath, info.bExists, info.bDirectory);
    return info;
}

[[noreturn]] void ThrowNotADirectory() {
    QZERR_throwError(L"QZSTD", QZERR::c_nStdNotADirectory, nullptr);
}

// GetFileAttributesW with the trace of folder creation; INVALID_FILE_ATTRIBUTES
// when the object does not exist or cannot be looked at.
DWORD AttributesForCreation(const wchar_t* szwPath) {
    const DWORD dwAttributes = GetFileAttributesW(szwPath);
    const DWORD dwError = dwAttributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD",
                    L"%hs: GetFileAttributesW(%ls) returned 0x%X (code %u)", "QZSTD_CreatePath3",
                    szwPath, dwAttributes, dwError);
    return dwAttributes;
}

// A folder, or a link that resolves to one (the layer gives a link the
// directory attribute exactly then).
bool IsFolder(DWORD dwAttributes) {
    return dwAttributes != INVALID_FILE_ATTRIBUTES &&
           (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring CreateDirLL__GetParent(const std::wstring& wstrPath) {
    std::wstring wstrCopy = wstrPath;
    QZSTD_IO::RemoveTrailingSlashes(wstrCopy);
    std::wstring wstrFolder, wstrName, wstrExt;
    QZSTD_SplitPath(wstrCopy, wstrFolder, wstrName, wstrExt);
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD", L"%hs('%ls') returns '%ls'",
                    "{anonymous}::CreateDirLL__GetParent", wstrPath.c_str(), wstrFolder.c_str());
    return wstrFolder;
}

// Creates one folder: 0 or the Win32 error.  With bFailIfAccessIsDenied one
// call, otherwise through the retry loop.  Never throws a system error.
DWORD CreateDirLL(const wchar_t* szwDir, bool bFailIfAccessIsDenied) {
    CheckPathParam(szwDir, "szwDir");
    DWORD dwResult = ERROR_SUCCESS;
    if (bFailIfAccessIsDenied) {
        if (!CreateDirectoryW(szwDir, nullptr)) {
            dwResult = GetLastError();
        }
    } else {
        dwResult = QZSTD_IO::RetryWin32FileCall(&CreateDirectoryW, szwDir,
                                                CreateDirLL__GetParent(szwDir), std::wstring());
    }
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD",
                    L"%hs(szwDir='%ls', bFailIfAccessIsDenied=%u) returns 0x%X",
                    "{anonymous}::CreateDirLL", szwDir,
                    static_cast<uint32_t>(bFailIfAccessIsDenied), dwResult);
    return dwResult;
}

// Creates one folder of a path being created: 0 when the folder is there
// now (also when a concurrent creator made it), else the Win32 error.  Any
// other object in the way is QZSTD 1210.
DWORD CreateFolderLevel(const wchar_t* szwDir) {
    const DWORD dwError = CreateDirLL(szwDir, true);
    if (dwError != ERROR_ALREADY_EXISTS) {
        return dwError;
    }
    if (!IsFolder(AttributesForCreation(szwDir))) {
        ThrowNotADirectory();
    }
    return ERROR_SUCCESS;
}

// The prefixes of a path from the root down: each ends before a "/" that is
// not the first character and does not follow another "/", and the last is
// the whole path.
std::vector<std::wstring> PathPrefixes(const std::wstring& wstrPath) {
    std::vector<std::wstring> vecPrefixes;
    for (size_t n = 1; n < wstrPath.size(); ++n) {
        if (wstrPath[n] == L'/' && wstrPath[n - 1] != L'/') {
            vecPrefixes.push_back(wstrPath.substr(0, n));
        }
    }
    vecPrefixes.push_back(wstrPath);
    return vecPrefixes;
}

// One second of grace for a folder that another process is still emptying.
void WaitForFolderToEmpty() {
    Sleep(10);
    if (WaitForSingleObject(QZSTD_GetShutdownEvent(), 990) == WAIT_FAILED) {
        QZSTD_FatalTrap();
    }
}

// The result of a folder removal run by fnRetryLoop: a folder that is not
// empty gets a second of grace and one more run; true when removed, false
// when missing, any other error thrown without mapping.
bool RemoveDirectoryResult(const std::function<DWORD()>& fnRetryLoop) {
    DWORD dwError = fnRetryLoop();
    if (dwError == ERROR_DIR_NOT_EMPTY) {
        WaitForFolderToEmpty();
        dwError = fnRetryLoop();
    }
    if (dwError != ERROR_SUCCESS && !IsMissing(dwError)) {
        QZSTD_ThrowWin32ErrorCode(dwError, false);
    }
    return dwError == ERROR_SUCCESS;
}

bool RemoveDirectoryGuarded(const wchar_t* szwDir, const std::function<bool()>& fnBody) {
    bool bRemoved = false;
    QZSTD_IO::RunWithFileError("QZSTD_RemoveDirectory", 0, QZSTD_IO::c_nTemplateDeleteDir, szwDir,
                               nullptr, [&] { bRemoved = fnBody(); });
    return bRemoved;
}

// The result of a file deletion run by fnRetryLoop: true when deleted;
// with bThrow an error other than a missing file is thrown without mapping.
bool UnlinkResult(bool bThrow, const std::function<DWORD()>& fnRetryLoop) {
    const DWORD dwError = fnRetryLoop();
    if (bThrow && dwError != ERROR_SUCCESS && !IsMissing(dwError)) {
        QZSTD_ThrowWin32ErrorCode(dwError, false);
    }
    return dwError == ERROR_SUCCESS;
}

// Runs a deletion; its errors get template 6 and are thrown on with
// bThrow, else the result is false.
bool UnlinkGuarded(const wchar_t* szwFileName, bool bThrow, const std::function<bool()>& fnBody) {
    bool bDeleted = false;
    QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] { bDeleted = fnBody(); });
    if (!pError) {
        return bDeleted;
    }
    QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"QZSTD", "QZSTD_Unlink3");
    AttachFileErrorLocalization(pError, QZSTD_IO::c_nTemplateDeleteFile, szwFileName, nullptr);
    if (bThrow) {
        QZERR_RethrowError(pError);
    }
    return false;
}

}  // namespace

bool QZSTD_IfExists3(const wchar_t* szwFileName, bool bCloudCheck) {
    CheckPathParam(szwFileName, "szwFileName");
    bool bExists = false;
    QZSTD_IO::RunWithFileError(
        "QZSTD_IfExists3", 0, QZSTD_IO::c_nTemplateFsObject, szwFileName, nullptr, [&] {
            if (bCloudCheck) {
                if (QZSTD::CAutoPtr<QZSTD_IO::CloudStorage> pCloud = CloudStorageFor(szwFileName)) {
                    bExists = AskCloud(pCloud, szwFileName).bExists;
                    return;
                }
            }
            DWORD dwAttributes = INVALID_FILE_ATTRIBUTES;
            const DWORD dwError = QZSTD_IO::RetryWin32FileCall(dwAttributes, szwFileName,
                                                               szwFileName, std::wstring());
            if (dwError == ERROR_SUCCESS) {
                bExists = true;
            } else if (!IsMissing(dwError)) {
                QZSTD_ThrowWin32ErrorCode(dwError, false);
            }
        });
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD", L"%hs('%ls') returns %u\n",
                    "QZSTD_IfExists3", szwFileName, static_cast<uint32_t>(bExists));
    return bExists;
}

bool QZSTD_IfExists(const wchar_t* szwFileName) {
    QZDBG::CDbgTimeMeasurer3<char> measurer(L"QZSTD", "QZSTD_IfExists", QZSTDTRC::c_nLevelCalls);
    const bool bExists = QZSTD_IfExists3(szwFileName, true);
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelFull, L"QZSTD", L"%hs('%ls') returns %u\n", "QZSTD_IfExists",
                    szwFileName, static_cast<uint32_t>(bExists));
    return bExists;
}

bool QZSTD_IsDirectory(const wchar_t* szwFileName) {
    CheckPathParam(szwFileName, "szwFileName");
    bool bDirectory = false;
    QZSTD_IO::RunWithFileError(
        "QZSTD_IsDirectory", QZSTDTRC::c_nLevelInfo, QZSTD_IO::c_nTemplateFsObject, szwFileName,
        nullptr, [&] {
            if (QZSTD::CAutoPtr<QZSTD_IO::CloudStorage> pCloud = CloudStorageFor(szwFileName)) {
                bDirectory = AskCloud(pCloud, szwFileName).bDirectory;
                return;
            }
            const DWORD dwAttributes = GetFileAttributesW(szwFileName);
            if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
                QZSTD_ThrowLastError(true);
            }
            bDirectory = (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        });
    return bDirectory;
}

bool QZSTD_IsEmptyDirectory(const wchar_t* szwDirName) {
    CheckPathParam(szwDirName, "szwDirName");
    bool bEmpty = true;
    QZSTD_IO::RunWithFileError(
        "QZSTD_IsEmptyDirectory", QZSTDTRC::c_nLevelInfo, QZSTD_IO::c_nTemplateFsObject, szwDirName,
        nullptr, [&] {
            if (QZSTD::CAutoPtr<QZSTD_IO::CloudStorage> pCloud = CloudStorageFor(szwDirName)) {
                bEmpty = !AskCloud(pCloud, szwDirName).bExists;
                return;
            }
            // Empty means no entry other than "." and "..", wherever the
            // listing puts them.
            const std::wstring wstrMask = QZSTD::CombinePath(szwDirName, L"*");
            WIN32_FIND_DATAW data;
            HANDLE hFind = FindFirstFileW(wstrMask.c_str(), &data);
            if (hFind == INVALID_HANDLE_VALUE) {
                const DWORD dwError = GetLastError();
                if (dwError == ERROR_SUCCESS) {
                    QZERR_throwError(L"QZSTD", QZERR::c_nStdCriticalFault, nullptr);
                }
                QZSTD_ThrowWin32ErrorCode(dwError, true);
            }
            DWORD dwError = ERROR_SUCCESS;
            for (;;) {
                if (wcscmp(data.cFileName, L".") != 0 && wcscmp(data.cFileName, L"..") != 0) {
                    bEmpty = false;
                    break;
                }
                if (!FindNextFileW(hFind, &data)) {
                    dwError = GetLastError();
                    break;
                }
            }
            FindClose(hFind);
            if (bEmpty && dwError != ERROR_NO_MORE_FILES) {
                if (dwError == ERROR_SUCCESS) {
                    QZERR_throwError(L"QZSTD", QZERR::c_nStdCriticalFault, nullptr);
                }
                QZSTD_ThrowWin32ErrorCode(dwError, true);
            }
        });
    return bEmpty;
}

void QZSTD_CreatePath3(const wchar_t* szwFullPath, bool bCloudCheck) {
    CheckPathParam(szwFullPath, "szwFullPath");
    QZSTD_IO::RunWithFileError(
        "QZSTD_CreatePath3", 0, QZSTD_IO::c_nTemplateFsObject, szwFullPath, nullptr, [&] {
            if (bCloudCheck && QZSTD_IO::IsCloudStorageMode()) {
                const std::wstring wstrFolder = QZSTD_IO::AddTrailingSeparator(szwFullPath);
                QZSTD_IO::CreateParentInCloudDir(wstrFolder.c_str());
                bool bInCloudFolder = false;
                if (QZSTD_IO::IsCloudPath(wstrFolder.c_str(), bInCloudFolder)) {
                    // Cloud folders are not created on disk; without a component
                    // the path cannot be served at all.
                    QZSTD_IO::GetCloudStorage();
                    return;
                }
            }
            QZSTDTRC::Trace(QZSTDTRC::c_nLevelInfo, L"QZSTD", L"%hs('%ls')", "QZSTD_CreatePath3",
                            szwFullPath);
            const DWORD dwAttributes = AttributesForCreation(szwFullPath);
            if (dwAttributes != INVALID_FILE_ATTRIBUTES) {
                if (!IsFolder(dwAttributes)) {
                    ThrowNotADirectory();
                }
                return;
            }
            if (CreateFolderLevel(szwFullPath) == ERROR_SUCCESS) {
                return;
            }
            for (const std::wstring& wstrPrefix : PathPrefixes(szwFullPath)) {
                const DWORD dwPrefix = AttributesForCreation(wstrPrefix.c_str());
                if (dwPrefix != INVALID_FILE_ATTRIBUTES) {
                    if (!IsFolder(dwPrefix)) {
                        ThrowNotADirectory();
                    }
                    continue;
                }
                const DWORD dwError = CreateFolderLevel(wstrPrefix.c_str());
                if (dwError != ERROR_SUCCESS) {
                    QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZSTD",
                                    L"%hs: Failed to create directory '%ls' with code %u",
                                    "QZSTD_CreatePath3", wstrPrefix.c_str(), dwError);
                    QZSTD_ThrowWin32ErrorCode(dwError, true);
                }
            }
        });
}

bool QZSTD_RemoveDirectory(const wchar_t* szwDir) {
    CheckPathParam(szwDir, "szwDir");
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelInfo, L"QZSTD", L"QZSTD_RemoveDirectory('%ls', %u)\n", szwDir,
                    1u);
    return RemoveDirectoryGuarded(szwDir, [szwDir] {
        bool bInCloudFolder = false;
        if (QZSTD_IO::IsCloudStorageMode() && QZSTD_IO::IsCloudPath(szwDir, bInCloudFolder)) {
            if (!QZSTD_IsEmptyDirectory(szwDir)) {
                QZERR_throwError(L"QZSTD", QZERR::c_nStdDirectoryNotEmpty, nullptr);
            }
            return true;
        }
        return RemoveDirectoryResult([szwDir] {
            return QZSTD_IO::RetryWin32FileCall(&RemoveDirectoryW, szwDir, szwDir, std::wstring());
        });
    });
}

bool QZSTD_Unlink3(const wchar_t* szwFileName, bool bThrow, bool bCloudCheck) {
    CheckPathParam(szwFileName, "szwFileName");
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD", L"QZSTD_Unlink2('%ls')\n", szwFileName);
    return UnlinkGuarded(szwFileName, bThrow, [=] {
        if (bCloudCheck) {
            if (QZSTD::CAutoPtr<QZSTD_IO::CloudStorage> pCloud = CloudStorageFor(szwFileName)) {
                return pCloud->DeleteCloudFile(szwFileName, bThrow);
            }
        }
        return UnlinkResult(bThrow, [szwFileName] {
            return QZSTD_IO::RetryWin32FileCall(&DeleteFileW, szwFileName, szwFileName,
                                                std::wstring());
        });
    });
}

namespace QZSTD_IO {

bool RemoveDirectoryRetried(const wchar_t* szwDir, const std::function<DWORD()>& fnRetryLoop) {
    return RemoveDirectoryGuarded(szwDir, [&] { return RemoveDirectoryResult(fnRetryLoop); });
}

bool UnlinkRetried(const wchar_t* szwFileName, bool bThrow,
                   const std::function<DWORD()>& fnRetryLoop) {
    return UnlinkGuarded(szwFileName, bThrow, [&] { return UnlinkResult(bThrow, fnRetryLoop); });
}

}  // namespace QZSTD_IO
