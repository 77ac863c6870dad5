// Copying a file or a folder tree, and renaming with a retry loop or by
// copying and deleting.
#include "std/io/copymove.h"

#include <windows.h>

#include <string>
#include <vector>

#include "io_guard.h"
#include "lexical_path.h"
#include "std/err/error.h"
#include "std/err/syserr.h"
#include "std/io/bymask.h"
#include "std/io/cloud.h"
#include "std/io/del_path.h"
#include "std/io/dirops.h"
#include "std/io/path.h"
#include "std/io/retry.h"
#include "std/stress/suffix.h"
#include "std/trc/trace.h"

namespace {

using QZSTD_IO::CheckPathParam;

// IsCloudPath demands a second output, which is dropped here; only its return value counts.
bool IsCloud(const wchar_t* szwPath) {
    bool bInCloudFolder = false;
    return QZSTD_IO::IsCloudPath(szwPath, bInCloudFolder);
}

// GetEnvironmentVariableW returns the length without the terminator when the value fits, the
// needed buffer size when it does not, and 0 when the variable is unset or empty. So "1" gives 1
// and passes, "10" gives 2 and "1000" gives 5, and both fail.
bool EnvIsOne(const wchar_t* szwName) {
    wchar_t awValue[4] = {};
    return GetEnvironmentVariableW(szwName, awValue, 4) == 1 && awValue[0] == L'1';
}

// One copy of a file.  In cloud-storage path mode a cloud source or target
// goes to the cloud storage; otherwise CopyFileW, replacing an existing
// target unless bFailIfExists.
void CopyOneFile(const wchar_t* szwFrom, const wchar_t* szwTo, bool bFailIfExists) {
    // bFailIfExists reaches only CopyFileW; the three storage calls do not receive it. A caller
    // that must not replace a cloud target has to test for it beforehand, as MoveByCopyAndDelete
    // does.
    if (QZSTD_IO::IsCloudStorageMode()) {
        const bool bFromCloud = IsCloud(szwFrom);
        const bool bToCloud = IsCloud(szwTo);
        // Must come before the two single tests: a copy from cloud to cloud also satisfies
        // bFromCloud and would otherwise be handled as a download.
        if (bFromCloud && bToCloud) {
            QZSTD_IO::GetCloudStorage()->CopyWithinCloud(szwFrom, szwTo, 1, 0);
            return;
        }
        if (bFromCloud) {
            QZSTD_IO::GetCloudStorage()->Download(szwFrom, szwTo, 1, 0);
            return;
        }
        if (bToCloud) {
            QZSTD_IO::GetCloudStorage()->Upload(szwFrom, szwTo, 1, 0);
            return;
        }
    }
    if (!CopyFileW(szwFrom, szwTo, bFailIfExists ? TRUE : FALSE)) {
        QZSTD_ThrowLastError(true);
    }
}

// What a folder copy takes from one source folder, and how many entries it
// leaves behind.
struct FolderListing {
    std::vector<std::wstring> vecFiles;
    std::vector<std::wstring> vecDirs;
    // Stays 0 for a cloud folder, since only the disk listing counts. CopyTree adds the counts of
    // the subfolders to it.
    size_t nNotTaken = 0;
};

// Lists a source folder for a copy.  Links, and names the object-name check
// refuses, are not taken.
FolderListing ListForCopy(const std::wstring& wstrFrom) {
    FolderListing listing;
    const std::wstring wstrMask = QZSTD::CombinePath(wstrFrom, L"*");
    // The first call is also the test for a cloud folder: if it returns false, the folder is
    // listed from disk below. The flag selects files (true) or folders (false).
    if (QZSTD::ListCloudFolderByMask(wstrMask, true, listing.vecFiles)) {
        QZSTD::ListCloudFolderByMask(wstrMask, false, listing.vecDirs);
        return listing;
    }
    QZSTD::ForEachByMask(wstrMask, [&](const WIN32_FIND_DATAW& data, const std::wstring&) {
        // Skipped without being counted. Counting them would make any folder look incompletely
        // copied, and taking them would send the recursion back into the same folder or its
        // parent.
        if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) {
            return;
        }
        // Tested before the directory attribute, because a link to a folder can carry both.
        // Handled as a folder, it would be descended into and its target's content copied.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZSTD",
                            L"%hs: Not copying link '%ls' of '%ls'", "QZSTD_CopyPath2",
                            data.cFileName, wstrFrom.c_str());
            ++listing.nNotTaken;
            return;
        }
        // The two collectors give no verdict of their own, so a refusal is seen from the sizes.
        // With 2 files and 1 folder collected, the sum is 3; if it is still 3 after the call, the
        // entry was refused and is counted.
        const size_t nBefore = listing.vecFiles.size() + listing.vecDirs.size();
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            QZSTD::GdmProcess(listing.vecDirs, 0)(data, wstrFrom);
        } else {
            QZSTD::GfmProcess(listing.vecFiles, 0)(data, wstrFrom);
        }
        if (listing.vecFiles.size() + listing.vecDirs.size() == nBefore) {
            ++listing.nNotTaken;
        }
    });
    return listing;
}

// Copies the tree below wstrFrom into wstrTo.  The source folder is listed
// before its target is made, so a target that appears inside the source
// during the copy is not copied into itself.  With bExclusive the top target
// must not exist yet (QZSTD 1208) and *pbCreated tells whether it was made.
// Returns the number of entries not taken.
size_t CopyTree(const std::wstring& wstrFrom, const std::wstring& wstrTo, bool bExclusive,
                bool* pbCreated) {
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD", L"QZSTD_CopyPath  from - '%ls' to - '%ls'\n",
                    wstrFrom.c_str(), wstrTo.c_str());
    FolderListing listing = ListForCopy(wstrFrom);
    // On disk an exclusive copy makes the parents first and the last folder separately with
    // CreateDirectoryW. That call fails on an existing name, so the test and the creation are a
    // single step and a folder made by someone else in the meantime is noticed.
    if (bExclusive && !(QZSTD_IO::IsCloudStorageMode() && IsCloud(wstrTo.c_str()))) {
        std::wstring wstrParent = wstrTo;
        // The split has to yield the parent of the target. A trailing slash could make it take the
        // target itself for the parent, which would then be created here and make CreateDirectoryW
        // fail.
        QZSTD_IO::RemoveTrailingSlashes(wstrParent);
        std::wstring wstrFolder, wstrName, wstrExt;
        QZSTD_SplitPath(wstrParent, wstrFolder, wstrName, wstrExt);
        if (!wstrFolder.empty()) {
            QZSTD_CreatePath3(wstrFolder.c_str(), true);
        }
        // Throws before *pbCreated is set, so MoveByCopyAndDelete does not clean up a folder that
        // this copy did not make.
        if (!CreateDirectoryW(wstrTo.c_str(), nullptr)) {
            QZSTD_ThrowLastError(true);
        }
        *pbCreated = true;
    } else {
        // Set before the folder is created, so a creation that fails halfway is cleaned up as
        // well. pbCreated may be null only when bExclusive is false.
        if (bExclusive) {
            *pbCreated = true;
        }
        QZSTD_CreatePath3(wstrTo.c_str(), true);
    }
    // Each file goes through QZSTD_CopyFile2, so a failure is reported with its own pair of paths.
    // The first failure throws and ends the whole copy; what was copied so far stays until a
    // caller removes it.
    for (const std::wstring& wstrName : listing.vecFiles) {
        QZSTD_CopyFile2(QZSTD::CombinePath(wstrFrom, wstrName).c_str(),
                        QZSTD::CombinePath(wstrTo, wstrName).c_str());
    }
    // Only the top target is exclusive; the subfolders go below it and pass no flag pointer. The
    // counts add up on the way back: one link in this folder and one in a subfolder give 1 + 1 =
    // 2.
    for (const std::wstring& wstrName : listing.vecDirs) {
        listing.nNotTaken += CopyTree(QZSTD::CombinePath(wstrFrom, wstrName),
                                      QZSTD::CombinePath(wstrTo, wstrName), false, nullptr);
    }
    return listing.nNotTaken;
}

// A whole-tree copy: refuses a target that is the source or lies inside it.
size_t CopyFolder(const wchar_t* szwFrom, const wchar_t* szwTo, bool bExclusive, bool* pbCreated) {
    // Listing before creating does not make this check superfluous. With src copied to
    // src/sub/inner, the list of src holds sub, and when sub is listed later, inner already exists
    // in it and would be copied into itself again and again.
    if (QZSTD_IO::IsSameOrInside(szwTo, szwFrom)) {
        QZSTD_ThrowBadParam("szwToFolderPath");
    }
    return CopyTree(szwFrom, szwTo, bExclusive, pbCreated);
}

// One rename attempt of QZSTD_Rename2.
class CRenameFileOrDirBase {
public:
    // Keeps the two pointers as they are, so both strings must outlive the object.
    CRenameFileOrDirBase(const wchar_t* szwOldName, const wchar_t* szwNewName, bool bSourceMayBeDir,
                         bool bNoWriteThrough)
        : m_szwOldName(szwOldName),
          m_szwNewName(szwNewName),
          m_bSourceMayBeDir(bSourceMayBeDir),
          m_bNoWriteThrough(bNoWriteThrough) {}

    // 0, or the Win32 error of the attempt.
    DWORD Do();

private:
    const wchar_t* m_szwOldName;
    const wchar_t* m_szwNewName;
    bool m_bSourceMayBeDir;
    bool m_bNoWriteThrough;
    // Kept between calls of Do. QZSTD_Rename2 uses one object for all its attempts, so a source
    // that vanishes after an earlier attempt can be told from one that was never found.
    bool m_bSrcAccessibleAtLeastOnce = false;
};

// Returns the error instead of throwing it, because the retry loop around it works on error codes.
// The attributes are read anew in each attempt, so the flags fit what the source is at that
// moment.
DWORD CRenameFileOrDirBase::Do() {
    const char* const szFunction = "{anonymous}::CRenameFileOrDirBase::Do";
    const DWORD dwAttributes = GetFileAttributesW(m_szwOldName);
    if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
        // Saved at once, since the trace call may itself change the last error.
        const DWORD dwError = GetLastError();
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD",
                        L"%hs: GetFileAttributes failed with error code 0x%X for the file '%ls'",
                        szFunction, dwError, m_szwOldName);
        if (m_bSrcAccessibleAtLeastOnce) {
            QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD",
                            L"%hs: GetFileAttributes failed with error code 0x%X for the file "
                            L"m_szwOldName='%ls', m_bSrcAccessibleAtLeastOnce=%u",
                            szFunction, dwError, m_szwOldName, 1u);
            // The move may already have happened: a test must hear of it.
            if (QZSTD::IsUnitTestMode() && !EnvIsOne(L"QZNU_CI_UNIT_TEST")) {
                // Thrown rather than returned, so the retry loop gets no code that it could try
                // again. With QZNU_CI_UNIT_TEST set to 1 the error is returned as usual.
                QZSTD_ThrowWin32ErrorCode(dwError, true);
            }
        }
        return dwError;
    }
    m_bSrcAccessibleAtLeastOnce = true;
    DWORD dwFlags = MOVEFILE_COPY_ALLOWED;
    // MoveFileExW does not accept the replace flag for a folder. A folder source therefore goes
    // without it and fails on an existing target, while a file replaces an existing file.
    if (!m_bSourceMayBeDir || (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        dwFlags |= MOVEFILE_REPLACE_EXISTING;
    }
    // Write-through makes the call wait until the move has reached the disk; unit tests do without
    // that wait.
    if (!m_bNoWriteThrough && !QZSTD::IsUnitTestMode()) {
        dwFlags |= MOVEFILE_WRITE_THROUGH;
    }
    if (!MoveFileExW(m_szwOldName, m_szwNewName, dwFlags)) {
        const DWORD dwError = GetLastError();
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD",
                        L"%hs: failed to move from '%ls' to '%ls', error 0x%X", szFunction,
                        m_szwOldName, m_szwNewName, dwError);
        return dwError;
    }
    return ERROR_SUCCESS;
}

// The copy-and-delete move of QZSTD_RenamePath2.
void MoveByCopyAndDelete(const wchar_t* szwOld, const wchar_t* szwNew) {
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD",
                    L"QZSTD_RenamePath('%ls', '%ls') try to copy/delete method\n", szwOld, szwNew);
    // Refuses before anything is copied. For a target that appears after this test, the disk
    // copies still have their own check: CreateDirectoryW for a folder and the fail-if-exists flag
    // for a file.
    if (QZSTD_IfExists3(szwNew, true)) {
        QZSTD_ThrowWin32ErrorCode(ERROR_ALREADY_EXISTS, true);
    }
    bool bCopied = false;
    bool bCreated = false;
    // Errors are caught here so that a partial target can be removed before they are passed on.
    // The two flags live outside the lambda because the cleanup needs them after a throw.
    QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
        if (QZSTD_IsDirectory(szwOld)) {
            const size_t nNotTaken = CopyFolder(szwOld, szwNew, true, &bCreated);
            // Entries left out would be lost when the source is deleted. Throwing while bCopied is
            // still false keeps the source and lets the cleanup remove the incomplete target.
            if (nNotTaken != 0) {
                QZERR_throwError(L"QZSTD", QZERR::c_nStdNotPermitted,
                                 L"%u entries of '%ls' cannot be copied",
                                 static_cast<uint32_t>(nNotTaken), szwOld);
            }
            // Set before the deletion starts. If that fails halfway, the target may be the only
            // complete copy and must not be removed by the cleanup.
            bCopied = true;
            QZSTD_DeletePath2(szwOld, false);
        } else {
            // A disk copy leaves nothing behind when it fails; an upload
            // may.
            bCreated = QZSTD_IO::IsCloudStorageMode() && IsCloud(szwNew);
            CopyOneFile(szwOld, szwNew, true);
            bCopied = true;
            QZSTD_Unlink3(szwOld, true, true);
        }
    });
    if (!pError) {
        return;
    }
    QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"QZSTD", "QZSTD_RenamePath2");
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD",
                    L"QZSTD_RenamePath('%ls', '%ls') copy/delete method failed bCopied - %d\n",
                    szwOld, szwNew, static_cast<int32_t>(bCopied));
    // Removes the target only if this move made it and did not finish it. An error during the
    // cleanup is just traced, so the caller gets the one that stopped the move.
    if (!bCopied && bCreated) {
        QZSTD::CAutoPtr<QZERR::Error> pCleanup =
            QZERR_CatchErrors([&] { QZSTD_DeletePath2(szwNew, false); });
        if (pCleanup) {
            QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pCleanup, L"QZSTD", "QZSTD_RenamePath2");
        }
    }
    QZERR_RethrowError(pError);
}

}  // namespace

void QZSTD_CopyFile2(const wchar_t* szwExistingFileName, const wchar_t* szwNewFileName) {
    CheckPathParam(szwExistingFileName, "szwExistingFileName");
    CheckPathParam(szwNewFileName, "szwNewFileName");
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD", L"%hs: '%ls' -> '%ls', bOverwrite=%u",
                    "QZSTD_CopyFile2", szwExistingFileName, szwNewFileName, 1u);
    QZSTD_IO::RunWithFileError("QZSTD_CopyFile2", 0, QZSTD_IO::c_nTemplateCopy, szwExistingFileName,
                               szwNewFileName,
                               [&] { CopyOneFile(szwExistingFileName, szwNewFileName, false); });
}

void QZSTD_CopyPath2(const wchar_t* szwFromFolderPath, const wchar_t* szwToFolderPath) {
    CheckPathParam(szwFromFolderPath, "szwFromFolderPath");
    CheckPathParam(szwToFolderPath, "szwToFolderPath");
    QZSTD_IO::RunWithFileError("QZSTD_CopyPath2", QZSTDTRC::c_nLevelInfo, 0, nullptr, nullptr, [&] {
        // The number of entries not taken is ignored: a plain copy succeeds without its links,
        // whereas a move treats the same count as an error.
        CopyFolder(szwFromFolderPath, szwToFolderPath, false, nullptr);
    });
}

void QZSTD_Rename2(const wchar_t* szwOldFileName, const wchar_t* szwNewFileName) {
    CheckPathParam(szwOldFileName, "szwOldFileName");
    CheckPathParam(szwNewFileName, "szwNewFileName");
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD", L"QZSTD_Rename2('%ls', '%ls')\n",
                    szwOldFileName, szwNewFileName);
    QZSTD_IO::RunWithFileError(
        "QZSTD_Rename2", 0, QZSTD_IO::c_nTemplateMove, szwOldFileName, szwNewFileName, [&] {
            if (QZSTD_IO::IsCloudStorageMode() &&
                (IsCloud(szwOldFileName) || IsCloud(szwNewFileName))) {
                // The cloud storage cannot rename: a file is copied over the
                // target and then deleted, so the target is replaced as on disk;
                // a folder is moved as QZSTD_RenamePath2 moves it.
                if (QZSTD_IsDirectory(szwOldFileName)) {
                    QZSTD_RenamePath2(szwOldFileName, szwNewFileName);
                } else {
                    // The source is deleted only after the copy has returned; if the copy throws,
                    // it remains.
                    CopyOneFile(szwOldFileName, szwNewFileName, false);
                    QZSTD_Unlink3(szwOldFileName, true, true);
                }
                return;
            }
            // Created outside the retry lambda so that its memory of having seen the source lasts
            // over all attempts.
            CRenameFileOrDirBase rename(szwOldFileName, szwNewFileName, true, false);
            const DWORD dwError = QZSTD_IO::RetryWin32FileCall([&] { return rename.Do(); },
                                                               szwOldFileName, szwNewFileName);
            if (dwError != ERROR_SUCCESS) {
                QZSTD_ThrowWin32ErrorCode(dwError, false);
            }
        });
}

void QZSTD_RenamePath2(const wchar_t* szwOldFileName, const wchar_t* szwNewFileName) {
    CheckPathParam(szwOldFileName, "szwOldFileName");
    CheckPathParam(szwNewFileName, "szwNewFileName");
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD", L"QZSTD_RenamePath('%ls', '%ls')\n",
                    szwOldFileName, szwNewFileName);
    QZSTD_IO::RunWithFileError(
        "QZSTD_RenamePath2", 0, QZSTD_IO::c_nTemplateMove, szwOldFileName, szwNewFileName, [&] {
            const bool bCloud = QZSTD_IO::IsCloudStorageMode() &&
                                (IsCloud(szwOldFileName) || IsCloud(szwNewFileName));
            if (!bCloud) {
                // Without the replace flag, an existing target makes the move fail instead of
                // being overwritten.
                DWORD dwFlags = MOVEFILE_COPY_ALLOWED;
                if (!QZSTD::IsUnitTestMode()) {
                    dwFlags |= MOVEFILE_WRITE_THROUGH;
                }
                if (MoveFileExW(szwOldFileName, szwNewFileName, dwFlags)) {
                    return;
                }
                const DWORD dwError = GetLastError();
                // MoveFileExW can move a file to another volume by copying it, but not a folder,
                // and reports that case as access denied. Only this error leads on to copying and
                // deleting; others, such as an existing target, are final.
                if (dwError != ERROR_ACCESS_DENIED) {
                    QZSTD_ThrowWin32ErrorCode(dwError, true);
                }
            }
            MoveByCopyAndDelete(szwOldFileName, szwNewFileName);
        });
}
