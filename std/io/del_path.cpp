// Recursive deletion: a depth-first walk with an explicit stack of open
// folders, relative to which every entry is inspected, opened and removed.
#include "std/io/del_path.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "dirops_internal.h"
#include "io_guard.h"
#include "lexical_path.h"
#include "platform/fsext.h"
#include "std/err/error.h"
#include "std/err/syserr.h"
#include "std/io/cloud.h"
#include "std/io/dirops.h"
#include "std/io/file.h"
#include "std/io/path.h"
#include "std/io/retry.h"
#include "std/trc/trace.h"

namespace QZSTD {
namespace {

// How often an entry that changes its kind under the walk (a folder
// replaced by a link or a file) is looked at again.
constexpr int c_nMaxReclassify = 3;

// One pending folder of the walk.
struct delpath_data_t {
    // Kept open while the folder is on the stack. Its entries are reached through it and not
    // through the path, so replacing a parent folder meanwhile cannot lead the walk elsewhere.
    std::unique_ptr<QZPLAT::FsDir> pDir;
    // Serves messages and retries; a removal uses it directly only for the top of the walk, which
    // has no open parent.
    std::wstring wstrPath;
    // Its name in the folder below it on the stack.
    std::string strName;
    // The complete listing, taken before the first removal; nNext is the index of the next entry
    // to handle.
    std::vector<QZPLAT::FsDirEntry> vecEntries;
    size_t nNext = 0;
    // Needed because an empty vecEntries can mean either an empty folder or one not read yet.
    bool bListed = false;
};

// Covers a missing name as well as a missing folder on the way to it. The walk treats both as
// already deleted.
bool IsMissing(DWORD dwError) {
    return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND;
}

[[noreturn]] void ThrowError(DWORD dwError) { QZSTD_ThrowWin32ErrorCode(dwError, true); }

// One removal relative to a folder: 0 or the Win32 error.  A removal denied
// in a folder the process owns but may not write gets the permission it
// needs and one more try.
DWORD RemoveEntry(const QZPLAT::FsDir& dir, const std::string& strName, bool bFolder) {
    auto fnRemove = [&] { return bFolder ? dir.RemoveDir(strName) : dir.RemoveFile(strName); };
    if (fnRemove()) {
        return ERROR_SUCCESS;
    }
    DWORD dwError = GetLastError();
    // If no permission could be granted, the first error stands. Otherwise the second attempt
    // decides, and its error replaces the first.
    if (dwError == ERROR_ACCESS_DENIED && dir.GrantOwnerEntryRemoval()) {
        dwError = fnRemove() ? ERROR_SUCCESS : GetLastError();
    }
    return dwError;
}

// No error leaves this function: a failed removal is traced and the walk goes on with the next
// entry. A file that stays behind then makes the removal of its folder fail too, which is traced
// in the same way. Without pDir, the entry is the top of the walk and is removed by its full path.
void TolerantRemove(const QZPLAT::FsDir* pDir, const std::string& strName,
                    const std::wstring& wstrPath, bool bFolder) {
    CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
        DWORD dwError = ERROR_SUCCESS;
        if (pDir != nullptr) {
            dwError = RemoveEntry(*pDir, strName, bFolder);
        } else if (!(bFolder ? RemoveDirectoryW(wstrPath.c_str())
                             : DeleteFileW(wstrPath.c_str()))) {
            dwError = GetLastError();
        }
        if (dwError != ERROR_SUCCESS) {
            ThrowError(dwError);
        }
    });
    if (pError) {
        const char* szFunction =
            bFolder ? "QZSTD::DeletePathTolerantRemoveDir" : "QZSTD::DeletePathTolerantRemoveFile";
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"QZSTD", szFunction);
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelNotice, pError, L"QZSTD", szFunction);
    }
}

// The retry loop over one removal relative to a folder.
DWORD RetryRemoveEntry(const QZPLAT::FsDir& dir, const std::string& strName,
                       const std::wstring& wstrPath, bool bFolder) {
    return QZSTD_IO::RetryWin32FileCall([&] { return RemoveEntry(dir, strName, bFolder); },
                                        wstrPath, std::wstring());
}

// Run decides what the given path is, WalkFolder goes through a folder tree, and HandleEntry deals
// with one entry in it. Whether a failed removal ends the walk depends on the two functions passed
// in: the strict pair throws, the tolerant pair only traces.
class Walk {
public:
    Walk(DeletePathRemoval pfnRemoveDir, DeletePathRemoval pfnRemoveFile)
        : m_pfnRemoveDir(pfnRemoveDir), m_pfnRemoveFile(pfnRemoveFile) {}

    bool Run(const std::wstring& wstrPath);

private:
    // Removes a non-folder entry, or opens a folder entry for the stack
    // (null when there is nothing to walk).
    std::unique_ptr<QZPLAT::FsDir> HandleEntry(const QZPLAT::FsDir& dir,
                                               const QZPLAT::FsDirEntry& entry,
                                               const std::wstring& wstrPath);
    void WalkFolder(std::unique_ptr<QZPLAT::FsDir> pTop, const std::wstring& wstrPath);

    DeletePathRemoval m_pfnRemoveDir;
    DeletePathRemoval m_pfnRemoveFile;
};

// Returns false only if nothing was found at the path. True means that something was there, not
// that all of it is gone, since the tolerant functions swallow their errors.
bool Walk::Run(const std::wstring& wstrPath) {
    for (int nTry = 0;; ++nTry) {
        const DWORD dwAttributes = GetFileAttributesW(wstrPath.c_str());
        if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD dwError = GetLastError();
            if (IsMissing(dwError)) {
                return false;
            }
            ThrowError(dwError);
        }
        // Tested before the directory attribute, so a link to a folder is removed itself and its
        // target is not walked.
        if ((dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            QZSTD_Unlink3(wstrPath.c_str(), true, false);
            return true;
        }
        if ((dwAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            // The null folder and empty name tell the function to work with the full path.
            m_pfnRemoveFile(nullptr, std::string(), wstrPath);
            return true;
        }
        std::unique_ptr<QZPLAT::FsDir> pTop = QZPLAT::FsDir::Open(wstrPath.c_str());
        if (!pTop) {
            // Replaced or removed since its attributes were read: look again.
            const DWORD dwError = GetLastError();
            const bool bChanged = dwError == ERROR_CANT_RESOLVE_FILENAME ||
                                  dwError == ERROR_DIRECTORY || IsMissing(dwError);
            // With a limit of 3, failures at nTry 0, 1 and 2 lead to another look; the fourth
            // failed open throws. This keeps a path that changes constantly from holding the loop
            // forever.
            if (bChanged && nTry < c_nMaxReclassify) {
                continue;
            }
            ThrowError(dwError);
        }
        WalkFolder(std::move(pTop), wstrPath);
        return true;
    }
}

std::unique_ptr<QZPLAT::FsDir> Walk::HandleEntry(const QZPLAT::FsDir& dir,
                                                 const QZPLAT::FsDirEntry& entry,
                                                 const std::wstring& wstrPath) {
    // Starts from the attributes in the listing, which may be out of date by now; a failed
    // OpenChild is what reveals that.
    DWORD dwAttributes = entry.dwAttributes;
    for (int nTry = 0;; ++nTry) {
        // A link is removed as a link, whatever it points to.
        if ((dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            m_pfnRemoveFile(&dir, entry.strName, wstrPath);
            return nullptr;
        }
        std::unique_ptr<QZPLAT::FsDir> pChild = dir.OpenChild(entry.strName);
        if (pChild) {
            return pChild;
        }
        DWORD dwError = GetLastError();
        // Someone else has removed the entry, which is the result wanted here, so the walk simply
        // continues.
        if (IsMissing(dwError)) {
            return nullptr;
        }
        // Replaced by a link or a file since it was listed: never entered,
        // handled as what it is now.
        if ((dwError == ERROR_CANT_RESOLVE_FILENAME || dwError == ERROR_DIRECTORY) &&
            nTry < c_nMaxReclassify) {
            // Read again through the open folder. If the entry is now a link or a file, the next
            // round removes it as such; if it is a folder again, opening it is tried once more.
            dwAttributes = dir.GetAttributes(entry.strName);
            if (dwAttributes != INVALID_FILE_ATTRIBUTES) {
                continue;
            }
            // From here on the error of the attribute query counts, not that of the failed open.
            dwError = GetLastError();
            if (IsMissing(dwError)) {
                return nullptr;
            }
        }
        ThrowError(dwError);
    }
}

// Uses its own stack instead of recursion, so deep trees do not exhaust the call stack. For a top
// folder with file a and folder sub holding b, the order is: a, then sub is pushed, b, sub
// relative to the top folder, and finally the top folder by its path.
void Walk::WalkFolder(std::unique_ptr<QZPLAT::FsDir> pTop, const std::wstring& wstrPath) {
    std::vector<std::unique_ptr<delpath_data_t>> vecStack;
    vecStack.push_back(std::make_unique<delpath_data_t>());
    vecStack.back()->pDir = std::move(pTop);
    vecStack.back()->wstrPath = wstrPath;
    while (!vecStack.empty()) {
        // The stack holds pointers, so this reference stays valid when push_back moves the
        // elements of the vector.
        delpath_data_t& current = *vecStack.back();
        if (!current.bListed) {
            // Reading all entries first means that removals cannot disturb the enumeration.
            if (!current.pDir->List(&current.vecEntries)) {
                ThrowError(GetLastError());
            }
            current.bListed = true;
        }
        if (current.nNext == current.vecEntries.size()) {
            // Taken off the stack first, so that back() is then the parent, from which the
            // finished folder is removed.
            std::unique_ptr<delpath_data_t> pDone = std::move(vecStack.back());
            vecStack.pop_back();
            // Closes the folder, so the walk itself does not hold it open during its removal.
            pDone->pDir.reset();
            const QZPLAT::FsDir* pParent = vecStack.empty() ? nullptr : vecStack.back()->pDir.get();
            m_pfnRemoveDir(pParent, pDone->strName, pDone->wstrPath);
            continue;
        }
        // The index advances before the entry is handled. When a child folder is finished, its
        // parent resumes with the next entry, and one that could not be removed is not tried
        // again, so the loop ends.
        const QZPLAT::FsDirEntry& entry = current.vecEntries[current.nNext++];
        std::wstring wstrChild = CombinePath(current.wstrPath, entry.wstrName);
        std::unique_ptr<QZPLAT::FsDir> pChild = HandleEntry(*current.pDir, entry, wstrChild);
        if (pChild) {
            auto pPending = std::make_unique<delpath_data_t>();
            pPending->pDir = std::move(pChild);
            pPending->wstrPath = std::move(wstrChild);
            // Copied, because the folder is removed by this name only after everything below it
            // has been handled.
            pPending->strName = entry.strName;
            vecStack.push_back(std::move(pPending));
        }
    }
}

}  // namespace

void DeletePathStrictRemoveDir(const QZPLAT::FsDir* pDir, const std::string& strName,
                               const std::wstring& wstrPath) {
    if (pDir == nullptr) {
        QZSTD_RemoveDirectory(wstrPath.c_str());
        return;
    }
    // Passes the removal as a function, so this case works relative to the open parent while
    // RemoveDirectoryRetried deals with the resulting error code.
    QZSTD_IO::RemoveDirectoryRetried(
        wstrPath.c_str(), [&] { return RetryRemoveEntry(*pDir, strName, wstrPath, true); });
}

void DeletePathStrictRemoveFile(const QZPLAT::FsDir* pDir, const std::string& strName,
                                const std::wstring& wstrPath) {
    if (pDir == nullptr) {
        QZSTD_Unlink3(wstrPath.c_str(), true, false);
        return;
    }
    // The counterpart for files and links: the entry is named relative to its open parent, and
    // wstrPath accompanies it for the retry and error handling.
    QZSTD_IO::UnlinkRetried(wstrPath.c_str(), true,
                            [&] { return RetryRemoveEntry(*pDir, strName, wstrPath, false); });
}

void DeletePathTolerantRemoveDir(const QZPLAT::FsDir* pDir, const std::string& strName,
                                 const std::wstring& wstrPath) {
    TolerantRemove(pDir, strName, wstrPath, true);
}

void DeletePathTolerantRemoveFile(const QZPLAT::FsDir* pDir, const std::string& strName,
                                  const std::wstring& wstrPath) {
    TolerantRemove(pDir, strName, wstrPath, false);
}

bool DeletePath(const std::wstring& wstrPath, DeletePathRemoval pfnRemoveDir,
                DeletePathRemoval pfnRemoveFile) {
    bool bExisted = false;
    CAutoPtr<QZERR::Error> pError =
        QZERR_CatchErrors([&] { bExisted = Walk(pfnRemoveDir, pfnRemoveFile).Run(wstrPath); });
    if (pError) {
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"QZSTD", "QZSTD::DeletePath");
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelInfo, pError, L"QZSTD", "QZSTD::DeletePath");
        // The error gets the path the caller asked to delete, even if an entry deep below it
        // failed.
        AttachFileErrorLocalization(pError, QZSTD_IO::c_nTemplateDeleteDir, wstrPath.c_str(),
                                    nullptr);
        QZERR_RethrowError(pError);
    }
    return bExisted;
}

}  // namespace QZSTD

bool QZSTD_DeletePath2(const wchar_t* szPath, bool bTolerant) {
    // The null test must come first, as the others read the string. The root is compared in
    // absolute form and not as typed, so a spelling such as "/a/.." is refused as well.
    if (szPath == nullptr || *szPath == L'\0' || QZSTD_IO::LexicalAbsolutePath(szPath) == L"/") {
        QZSTD_ThrowBadParam("szPath");
    }
    const int32_t nMode = bTolerant ? 1 : 0;
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelNotice, L"QZSTD", L"%hs('%ls', %d)\n", "QZSTD_DeletePath2",
                    szPath, nMode);
    // A trailing "/" would make the system follow a final link.
    std::wstring wstrPath(szPath);
    QZSTD_IO::RemoveTrailingSlashes(wstrPath);
    bool bResult = false;
    bool bInCloudFolder = false;
    // The cloud storage deletes a whole path in one call and receives the tolerant flag itself, so
    // the walk and its removal functions are not used.
    if (QZSTD_IO::IsCloudStorageMode() && QZSTD_IO::IsCloudPath(wstrPath.c_str(), bInCloudFolder)) {
        bResult = QZSTD_IO::GetCloudStorage()->DeleteCloudPath(wstrPath.c_str(), bTolerant);
    } else if (bTolerant) {
        bResult = QZSTD::DeletePath(wstrPath, QZSTD::DeletePathTolerantRemoveDir,
                                    QZSTD::DeletePathTolerantRemoveFile);
    } else {
        bResult = QZSTD::DeletePath(wstrPath, QZSTD::DeletePathStrictRemoveDir,
                                    QZSTD::DeletePathStrictRemoveFile);
    }
    // Reached only without an error: a strict deletion that throws leaves the first trace line
    // without this counterpart.
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelNotice, L"QZSTD", L"%hs('%ls', %d) returns %d",
                    "QZSTD_DeletePath2", szPath, nMode, static_cast<int32_t>(bResult));
    return bResult;
}
