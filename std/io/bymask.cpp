// Listing the files or sub-folders of a folder that match a wildcard mask.
#include "std/io/bymask.h"

#include "io_guard.h"
#include "std/err/syserr.h"
#include "std/io/cloud.h"
#include "std/io/path.h"
#include "std/trc/trace.h"

namespace QZSTD {
namespace {

// A directory search returns these two entries along with the real sub-folders. Both are
// directories, so just the folder processor has to filter them.
bool IsDots(const wchar_t* szwName) {
    return wcscmp(szwName, L".") == 0 || wcscmp(szwName, L"..") == 0;
}

// Hidden entries are dropped on request only. The public listing functions pass 0 as flags, so
// they do list them.
bool Skipped(const WIN32_FIND_DATAW& data, uint32_t dwFlags) {
    return (dwFlags & c_dwSkipHidden) != 0 && (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

// Closes a search on every way out.
class FindCloser {
public:
    // Takes over the handle. A failed search may be passed as well; the destructor then has
    // nothing to close.
    explicit FindCloser(HANDLE hFind) : m_hFind(hFind) {}
    ~FindCloser() {
        if (m_hFind != INVALID_HANDLE_VALUE) {
            FindClose(m_hFind);
        }
    }
    // A copy would close the same handle twice.
    FindCloser(const FindCloser&) = delete;
    FindCloser& operator=(const FindCloser&) = delete;

private:
    HANDLE m_hFind;
};

}  // namespace

// Collects everything that is not a directory. The attribute checks come before the name check, so
// a refused name is traced only if the entry would otherwise have been listed.
void GfmProcess::operator()(const WIN32_FIND_DATAW& data, const std::wstring& wstrParent) {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || Skipped(data, m_dwFlags)) {
        return;
    }
    // A refused name is left out and traced, and the search goes on; one odd entry does not fail
    // the whole listing.
    if (!CheckFsObjectName(data.cFileName)) {
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZSTD",
                        L"%hs: Ignoring strange file name '%ls' of parent '%ls'",
                        "QZSTD::GfmProcess::operator ()", data.cFileName, wstrParent.c_str());
        return;
    }
    m_vecNames.emplace_back(data.cFileName);
}

// The counterpart for directories. The dot entries are removed before the name check and therefore
// never show up as strange names in the trace.
void GdmProcess::operator()(const WIN32_FIND_DATAW& data, const std::wstring& wstrParent) {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || Skipped(data, m_dwFlags) ||
        IsDots(data.cFileName)) {
        return;
    }
    if (!CheckFsObjectName(data.cFileName)) {
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZSTD",
                        L"%hs: Ignoring strange subdir name '%ls' of parent '%ls'",
                        "QZSTD::GdmProcess::operator ()", data.cFileName, wstrParent.c_str());
        return;
    }
    m_vecNames.emplace_back(data.cFileName);
}

// Calls fnEntry for each match with the folder part of the mask as the parent. The find data sits
// in one buffer that the next step overwrites, so the callback must copy what it wants to keep.
void ForEachByMask(
    const std::wstring& wstrMask,
    const std::function<void(const WIN32_FIND_DATAW&, const std::wstring&)>& fnEntry) {
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD", L"%hs('%ls')\n", "QZSTD::ProcessFilesByMask",
                    wstrMask.c_str());
    // Errors raised inside are reported against the whole mask, wildcard included, and not against
    // the folder alone.
    QZSTD_IO::RunWithFileError("QZSTD::ProcessFilesByMask", QZSTDTRC::c_nLevelInfo,
                               QZSTD_IO::c_nTemplateFsObject, wstrMask.c_str(), nullptr, [&] {
                                   std::wstring wstrFolder, wstrName, wstrExt;
                                   QZSTD_SplitPath(wstrMask, wstrFolder, wstrName, wstrExt);
                                   WIN32_FIND_DATAW data;
                                   HANDLE hFind = FindFirstFileW(wstrMask.c_str(), &data);
                                   // Set up before the first callback, so the search is closed
                                   // even if fnEntry throws.
                                   FindCloser closer(hFind);
                                   DWORD dwError = ERROR_SUCCESS;
                                   if (hFind == INVALID_HANDLE_VALUE) {
                                       dwError = GetLastError();
                                       // The folder exists but nothing in it matches: an empty
                                       // result, not an error. A missing folder gives a different
                                       // code and is thrown below.
                                       if (dwError == ERROR_FILE_NOT_FOUND) {
                                           return;
                                       }
                                   } else {
                                       do {
                                           fnEntry(data, wstrFolder);
                                       } while (FindNextFileW(hFind, &data));
                                       // Read straight after the failed step, before another call
                                       // can change it. ERROR_NO_MORE_FILES is the normal end;
                                       // another code means that the listing broke off early.
                                       dwError = GetLastError();
                                   }
                                   if (dwError != ERROR_SUCCESS && dwError != ERROR_NO_MORE_FILES) {
                                       QZSTD_ThrowWin32ErrorCode(dwError, true);
                                   }
                               });
}

bool ListCloudFolderByMask(const std::wstring& wstrMask, bool bFiles,
                           std::vector<std::wstring>& vecNames) {
    if (!QZSTD_IO::IsCloudStorageMode()) {
        return false;
    }
    std::wstring wstrFolder, wstrName, wstrExt;
    QZSTD_SplitPath(wstrMask, wstrFolder, wstrName, wstrExt);
    bool bInCloudFolder = false;
    // The empty check must come first, because classifying an empty path throws. A mask without a
    // folder, such as "*.txt", thus goes to the disk.
    if (wstrFolder.empty() || !QZSTD_IO::IsCloudPath(wstrFolder.c_str(), bInCloudFolder)) {
        return false;
    }
    QZSTD_IO::GetCloudStorage()->List(wstrFolder.c_str(), (wstrName + wstrExt).c_str(), bFiles,
                                      vecNames);
    return true;
}

}  // namespace QZSTD

namespace {

template <class Processor>
void GetByMask(const std::wstring& wstrMask, bool bFiles, std::vector<std::wstring>& vecNames) {
    // Old contents are dropped before anything can fail, so an error never leaves stale names
    // behind. The reserved 100 is a starting capacity, not a limit.
    vecNames.clear();
    vecNames.reserve(100);
    if (!QZSTD::ListCloudFolderByMask(wstrMask, bFiles, vecNames)) {
        QZSTD::ProcessFilesByMask<Processor>(wstrMask, vecNames, 0);
    }
}

}  // namespace

// The flag and the processor type must agree: the cloud component goes by the flag, the disk
// search by the type.
void QZSTD_GetFilesByMask(const std::wstring& wstrMask, std::vector<std::wstring>& vecNames) {
    GetByMask<QZSTD::GfmProcess>(wstrMask, true, vecNames);
}

void QZSTD_GetDirsByMask(const std::wstring& wstrMask, std::vector<std::wstring>& vecNames) {
    GetByMask<QZSTD::GdmProcess>(wstrMask, false, vecNames);
}
