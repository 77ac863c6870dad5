// The cloud-storage path mode: the mode cell and the start-up flags, the
// pattern storage and the classification of paths, the component slot, and
// the io module's counted initialisation.
#include "std/io/cloud.h"

#include <windows.h>

#include <atomic>

#include "std/base/init.h"
#include "std/err/error.h"
#include "std/io/dirops.h"
#include "std/io/path.h"
#include "std/trc/trace.h"

namespace QZSTD_IO {
namespace {

// -1 not yet asked, 0 off, 1 on.
constinit std::atomic<int32_t> g_nCloudMode{-1};

// The buffer holds values of up to 7 characters. A longer one makes the call return the size
// needed, at least 8, and counts as different. A result of 0 covers an unset and an empty
// variable, so neither compares equal.
bool EnvEquals(const wchar_t* szwName, const wchar_t* szwValue) {
    wchar_t awBuffer[8] = {};
    const DWORD dwLength = GetEnvironmentVariableW(szwName, awBuffer, 8);
    return dwLength > 0 && dwLength < 8 && wcscmp(awBuffer, szwValue) == 0;
}

// Both flags are fixed when the program's static data is initialised; later changes to the
// environment do not reach them. This one must stay above the next, which reads it.
const bool g_bUnitTest = EnvEquals(L"QZNU_UNIT_TEST", L"1");
const bool g_bUnitOrCloud = g_bUnitTest || IsCloudStorageTestMode();

QZSTD::CPointer<FctMaskStorage> g_pMaskStorage;
QZSTD::CountedInit g_ioInit;

// The first pattern of the map that matches the whole text, or null.
const std::wstring* FirstMatch(const std::map<std::wstring, std::wregex>& mapPatterns,
                               const std::wstring& wstrPath) {
    // Patterns are tried in the order of their text, not in the order they were added.
    for (const auto& [wstrText, rx] : mapPatterns) {
        if (std::regex_match(wstrPath, rx)) {
            return &wstrText;
        }
    }
    return nullptr;
}

}  // namespace

// Kept apart from the counted initialisation: neither initialising nor deinitialising the io
// module touches this slot.
constinit QZSTD::CAutoPtr<CloudStorage> g_pCloudStorage;

// Returns 1 for a cloud path and 0 for a disk path; a disk pattern wins over a cloud pattern. With
// "/c(/.*)?" as cloud and "/c/local(/.*)?" as disk pattern, and paths already in normal form,
// "/c/a" gives 1 and true, "/c/local/f" gives 0 and true, and "/x" gives 0 and false.
int FctMaskStorage::Match(const wchar_t* szwPath, bool& bInCloudFolder) const {
    if (szwPath == nullptr || *szwPath == L'\0') {
        QZSTD_ThrowBadParam("szwPath");
    }
    // Patterns are compared with the normalised path, so they must be written for that form.
    const std::wstring wstrPath = NormalizePath(szwPath);
    bInCloudFolder = false;
    const char* const szFunction = "QZSTD_IO::FctMaskStorage::Match";
    const std::wstring* pDisk = FirstMatch(m_mapDisk, wstrPath);
    if (pDisk != nullptr) {
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD",
                        L"%hs: Path '%ls' matches disk pattern '%ls'", szFunction, wstrPath.c_str(),
                        pDisk->c_str());
    }
    const std::wstring* pCloud = FirstMatch(m_mapCloud, wstrPath);
    if (pCloud != nullptr) {
        bInCloudFolder = true;
        if (pDisk != nullptr) {
            QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD",
                            L"%hs: Path '%ls' is a disk path located in cloud dir, pattern='%ls'",
                            szFunction, wstrPath.c_str(), pCloud->c_str());
            return 0;
        }
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD",
                        L"%hs: Path '%ls' matches cloud pattern '%ls'", szFunction,
                        wstrPath.c_str(), pCloud->c_str());
        return 1;
    }
    if (pDisk == nullptr) {
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZSTD", L"%hs: Unmatched path '%ls' !",
                        szFunction, wstrPath.c_str());
    }
    return 0;
}

// The expression is compiled before a map is touched, so an invalid pattern changes nothing.
// Adding the same text again to the same map replaces the entry.
void FctMaskStorage::AddPattern(const wchar_t* szwPattern, bool bCloud) {
    if (szwPattern == nullptr || *szwPattern == L'\0') {
        QZSTD_ThrowBadParam("szwPattern");
    }
    std::wregex rx;
    try {
        rx.assign(szwPattern, std::regex_constants::ECMAScript);
    } catch (const std::regex_error&) {
        QZSTD_ThrowBadParam("szwPattern");
    }
    (bCloud ? m_mapCloud : m_mapDisk).insert_or_assign(szwPattern, std::move(rx));
}

bool IsCloudStorageTestMode() {
    wchar_t wch = 0;
    // Any value fits in a buffer of one character only when it is empty.
    const DWORD dwLength = GetEnvironmentVariableW(L"QZSTD_CLOUD_STORAGE_TEST", &wch, 1);
    // When the buffer is too small the result counts the terminator: the value "1" gives 2. An
    // unset or empty variable gives 0.
    return dwLength > 1;
}

bool IsCloudStorageMode() noexcept {
    int32_t nMode = g_nCloudMode.load(std::memory_order_acquire);
    // The environment is asked once and the answer kept for the life of the process. Threads that
    // get here together may each ask, but then store the same kind of answer, so no lock is used.
    if (nMode < 0) {
        nMode = IsCloudStorageTestMode() ? 1 : 0;
        g_nCloudMode.exchange(nMode, std::memory_order_acq_rel);
    }
    return nMode == 1;
}

bool IsUnitTestStartFlag() noexcept { return g_bUnitTest; }
bool IsUnitOrCloudStartFlag() noexcept { return g_bUnitOrCloud; }

// False also covers the mode being off and the pattern storage not existing. In both cases the
// path is not looked at, so a null or empty path is refused only once matching takes place.
bool IsCloudPath(const wchar_t* szwPath, bool& bInCloudFolder) {
    bInCloudFolder = false;
    if (!IsCloudStorageMode()) {
        return false;
    }
    const FctMaskStorage* pStorage = g_pMaskStorage.Get();
    if (pStorage == nullptr) {
        return false;
    }
    return pStorage->Match(szwPath, bInCloudFolder) == 1;
}

void CreateParentInCloudDir(const wchar_t* szwFullPath) {
    if (szwFullPath == nullptr || *szwFullPath == L'\0') {
        QZSTD_ThrowBadParam("szwFullPath");
    }
    // Cloud folders themselves are never made on disk.
    bool bInCloudFolder = false;
    // Leaves just disk paths that lie inside a cloud folder. Ordinary disk paths are not handled
    // here, so their missing parents stay missing.
    if (IsCloudPath(szwFullPath, bInCloudFolder) || !bInCloudFolder) {
        return;
    }
    std::wstring wstrPath(szwFullPath);
    // Without this, "/c/local/new/" would split into the folder itself and not into its parent
    // "/c/local/".
    if (wstrPath.back() == L'/') {
        wstrPath.pop_back();
    }
    std::wstring wstrFolder, wstrName, wstrExt;
    QZSTD_SplitPath(wstrPath, wstrFolder, wstrName, wstrExt);
    if (!wstrFolder.empty()) {
        QZSTD_CreatePath3(wstrFolder.c_str(), false);
    }
}

// Never returns null: without a component it throws, so callers can use the result directly.
QZSTD::CAutoPtr<CloudStorage> GetCloudStorage() {
    if (!g_pCloudStorage) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdNotImplemented, nullptr);
    }
    return g_pCloudStorage;
}

// The slot gets a reference of its own, and the one it held before passes to the returned pointer.
// Passing null empties the slot.
QZSTD::CAutoPtr<CloudStorage> SetCloudStorageForTest(CloudStorage* pStorage) {
    if (pStorage != nullptr) {
        pStorage->AddRef();
    }
    QZSTD::CAutoPtr<CloudStorage> pPrevious(g_pCloudStorage.Detach());
    g_pCloudStorage.Attach(pStorage);
    return pPrevious;
}

// Needs an initialised io module, since the patterns live in the storage created there.
void AddCloudPatternForTest(const wchar_t* szwPattern, bool bCloud) {
    FctMaskStorage* pStorage = g_pMaskStorage.Get();
    if (pStorage == nullptr) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdNotInitialized, nullptr, L"QZSTD_IO");
    }
    pStorage->AddPattern(szwPattern, bCloud);
}

}  // namespace QZSTD_IO

// Calls nest: the first creates the pattern storage, and it is dropped by the matching last
// deinitialisation, together with all patterns added meanwhile.
void QZSTD_InitializeIo() {
    QZSTD_IO::g_ioInit.Initialize(
        [] { QZSTD_IO::g_pMaskStorage.Reset(new QZSTD_IO::FctMaskStorage); });
}

void QZSTD_DeinitializeIo() {
    QZSTD_IO::g_ioInit.Deinitialize([] { QZSTD_IO::g_pMaskStorage.Reset(); });
}
