// The data root over its sources, the cluster data root, the default data
// root and the product mode.
#include "std/conf/dataroot.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#include "std/base/fatal.h"
#include "std/base/init.h"
#include "std/base/objlock.h"
#include "std/conf/configflags.h"
#include "std/err/error.h"
#include "std/err/syserr.h"
#include "std/io/path.h"
#include "std/stress/suffix.h"
#include "std/strings/conv.h"
#include "std/time/measurer.h"
#include "std/trc/trace.h"
#include "std/win32/osversion.h"

namespace {

constexpr wchar_t c_szwStpTraceModule[] = L"STPREFIX";
constexpr char c_szEnvRootPath[] = "QZNUVY_ROOT_PATH";
constexpr char c_szEnvRootDirExt[] = "QZNUVY_ROOT_DIR_EXT";
constexpr wchar_t c_szwClusterKey[] =
    L"Software\\QuellmarkLab\\Components\\34_cluster\\.core\\.independent\\cluster";
constexpr wchar_t c_szwProductModeFlag[] = L"696BFB77-0255-4569-803B-700A30575297";

// The process-wide default data root, under the global critical section.
std::wstring& DefaultDataRoot() {
    static std::wstring* const s_pRoot = new std::wstring;  // never freed: read at exit
    return *s_pRoot;
}

// Runs fnBody; a failure is traced at level 5 (and at nSecondLevel when not
// 0) naming szFunction, and swallowed.
template <class F>
void TraceAndSwallow(const char* szFunction, int32_t nSecondLevel, F&& fnBody,
                     const char* szFile = __builtin_FILE(), int32_t nLine = __builtin_LINE()) {
    // The error pointer is empty when fnBody succeeded. What fnBody stored through its captures
    // before failing stays there, so bodies that must not leave a partial result assign it last.
    // File and line are default arguments, evaluated at the call, so the trace names the caller.
    QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors(fnBody, szFile, nLine);
    if (pError) {
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"", szFunction, szFile, nLine);
        if (nSecondLevel != 0) {
            QZERR_TraceCaughtError(nSecondLevel, pError, L"", szFunction, szFile, nLine);
        }
    }
}

// A root-path variable of the live environment: its value when it is an
// absolute path; unset, empty and relative values give an empty text (a
// relative one with a level-1 trace, since it would make the data root
// depend on the current folder).
std::wstring AbsoluteEnvPath(const char* szName) {
    const char* szValue = std::getenv(szName);
    if (szValue == nullptr || *szValue == '\0') {
        return std::wstring();
    }
    // Only a leading slash counts as absolute, so "data" and "C:/data" are both ignored.
    if (*szValue != '/') {
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, c_szwStpTraceModule,
                        L"%hs: %hs='%hs' is not an absolute path and is ignored", "GetDefaultDir_",
                        szName, szValue);
        return std::wstring();
    }
    return QZSTD::AnsiToWide(szValue).Get();
}

// wstrBase (not empty) without its trailing slashes, then the suffix postfix
// and "/".  A base of slashes only is the root folder.
std::wstring WithPostfix(std::wstring wstrBase) {
    QZSTD_IO::RemoveTrailingSlashes(wstrBase);
    std::wstring wstrPostfix = QZSTD::GetLlSuffixPostfix();
    // A base of "/" is empty after trimming. Going on to the last line with a postfix such as "x"
    // would then give the relative "x/" instead of "/x/". A base like "/srv/qz/" becomes
    // "/srv/qzx/".
    if (wstrBase.empty()) {
        return wstrPostfix.empty() ? std::wstring(L"/") : L"/" + wstrPostfix + L"/";
    }
    return wstrBase + wstrPostfix + L"/";
}

}  // namespace

const wchar_t* QZSTD_GetDefaultDataRootPattern() noexcept {
    // Comes first so that the version read below has been set.
    QZSTD_InitOsVersion();
    // Major versions up to 5 get the older layout with "Application Data". The text still contains
    // the variable, so callers expand it with MyExpandEnvStrings.
    return QZSTD_GetOsMajorVersion() <= 5
               ? L"%ALLUSERSPROFILE%/Application Data/QuellmarkLab/corvanet"
               : L"%ALLUSERSPROFILE%/QuellmarkLab/corvanet";
}

// A failed expansion gives an empty text, which the callers treat as having no path from this
// source.
std::wstring MyExpandEnvStrings(const wchar_t* szwText) {
    std::wstring wstrResult;
    TraceAndSwallow("MyExpandEnvStrings", 0,
                    [&] { wstrResult = QZSTD::ExpandEnvStrings(szwText); });
    return wstrResult;
}

std::wstring QZSTD::GetRootPathFromRegistryI() {
    std::wstring wstrResult;
    TraceAndSwallow("QZSTD::GetRootPathFromRegistryI", 0, [&] {
        HKEY hKey = nullptr;
        const std::wstring wstrKey = GetProductRegistryKeyPath(c_szwCoreProduct, c_szwCoreVersion);
        // A key that cannot be opened simply means no root here; it is neither thrown nor traced.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wstrKey.c_str(), 0, KEY_READ, &hKey) != 0) {
            return;
        }
        std::wstring wstrPath;
        const LONG lResult = QueryRegStringValue(hKey, wstrPath, L"QZNUVY_ROOT_PATH");
        // Closed before anything below can fail, so the handle does not leak.
        RegCloseKey(hKey);
        if (lResult == ERROR_SUCCESS) {
            // A missing value is normal, but one that is present and empty is an error.
            QZSTD_CHECK(!wstrPath.empty());
        }
        if (wstrPath.empty()) {
            return;
        }
        std::wstring wstrExpanded = MyExpandEnvStrings(wstrPath.c_str());
        // Leaves exactly one slash at the end: "/data//" becomes "/data/", and "/" stays "/". An
        // empty expansion is left empty, so it is not turned into the root folder.
        if (!wstrExpanded.empty()) {
            QZSTD_IO::RemoveTrailingSlashes(wstrExpanded);
            wstrExpanded += L'/';
        }
        wstrResult = wstrExpanded;
    });
    return wstrResult;
}

// Tries the registry value first and then the flag in the "qzfoc" store. Each attempt swallows its
// own errors, so a failing first one still lets the second run. Both may yield nothing, and the
// result is then empty.
std::wstring QZSTD::GetFocClusterDiskDefinedI() {
    std::wstring wstrResult;
    TraceAndSwallow("QZSTD::GetFocClusterDiskDefinedI", 1, [&] {
        HKEY hKey = nullptr;
        LONG lResult = RegOpenKeyExW(HKEY_LOCAL_MACHINE, c_szwClusterKey, 0, KEY_READ, &hKey);
        if (lResult != ERROR_SUCCESS) {
            // Unlike in GetRootPathFromRegistryI, a missing key is thrown, so it appears in the
            // level 1 trace before the second source is tried.
            QZSTD_ThrowWin32ErrorCode(static_cast<uint32_t>(lResult), false);
        }
        lResult = QueryRegStringValue(hKey, wstrResult, L"cluster_disk");
        // Must precede the throw below, which would otherwise skip it.
        RegCloseKey(hKey);
        if (lResult != ERROR_SUCCESS) {
            QZSTD_ThrowWin32ErrorCode(static_cast<uint32_t>(lResult), false);
        }
    });
    if (!wstrResult.empty()) {
        return wstrResult;
    }
    TraceAndSwallow("QZSTD::GetFocClusterDiskDefinedI", 1, [&] {
        CAutoPtr<ConfigFlags> pFlags;
        QZSTD_GetConfigFlags(c_szwCoreProduct, c_szwCoreVersion, L"qzfoc", pFlags.Out(), 2);
        wstrResult = pFlags->LoadFlag(L"qzfoc_data_mount", L"");
        // The mount from the flag loses its trailing slashes; the registry value above is returned
        // as read.
        QZSTD_IO::RemoveTrailingSlashes(wstrResult);
    });
    return wstrResult;
}

// Takes the first source that gives a path: the cluster disk, the environment variable, then the
// default pattern with "_cluster/" added. Only the environment path gets the suffix postfix.
std::wstring QZSTD::GetClusterDataRootI() {
    std::wstring wstrResult = GetFocClusterDiskDefinedI();
    if (wstrResult.empty()) {
        const std::wstring wstrEnv = AbsoluteEnvPath(c_szEnvRootPath);
        if (!wstrEnv.empty()) {
            wstrResult = WithPostfix(wstrEnv);
        } else {
            wstrResult = MyExpandEnvStrings(
                (std::wstring(QZSTD_GetDefaultDataRootPattern()) + L"_cluster/").c_str());
        }
    }
    // Reached with an empty text when the default pattern could not be expanded.
    QZSTD_CHECK(!wstrResult.empty());
    return wstrResult;
}

// Picks the data root for the current suffix. A cluster suffix uses the cluster root unless
// bSkipCluster is set; otherwise the registry comes before the environment, and that before
// szwDefault. Finding nothing is not thrown: the caller gets an empty text and has to test for it.
std::wstring GetDefaultDir_(const wchar_t* szwDefault, bool bSkipCluster) {
    std::wstring wstrResult;
    if (QZSTD::IsClusterLlSuffix() && !bSkipCluster) {
        TraceAndSwallow("GetDefaultDir_", 1, [&] { wstrResult = QZSTD::GetClusterDataRootI(); });
    } else {
        // A root from the registry is final and gets no postfix, unlike the environment and
        // default paths below.
        wstrResult = QZSTD::GetRootPathFromRegistryI();
        if (wstrResult.empty()) {
            std::wstring wstrBase = AbsoluteEnvPath(c_szEnvRootPath);
            if (wstrBase.empty()) {
                wstrBase = MyExpandEnvStrings(szwDefault);
            }
            if (!wstrBase.empty()) {
                wstrResult = WithPostfix(wstrBase);
            }
        }
        // For this suffix the second variable overrides whatever was found so far, and is used
        // exactly as given, without postfix or added slash.
        if (QZSTD::GetLlSuffix() == L"QZTST") {
            const std::wstring wstrExt = AbsoluteEnvPath(c_szEnvRootDirExt);
            if (!wstrExt.empty()) {
                wstrResult = wstrExt;
            }
        }
    }
    if (wstrResult.empty()) {
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, c_szwStpTraceModule, L"%hs('%ls'): no data root",
                        "GetDefaultDir_", szwDefault != nullptr ? szwDefault : L"");
    }
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelInfo, c_szwStpTraceModule,
                    L"GetDefaultDir_('%ls') returned '%ls'\n",
                    szwDefault != nullptr ? szwDefault : L"", wstrResult.c_str());
    return wstrResult;
}

// Replaces the default root while no reader is inside the gate. The calling thread must not hold a
// UsageGuard on it, since WaitUnused would then wait for the caller itself.
void QZSTD_SetDefaultDataRoot(const wchar_t* szwRootDir) {
    QZDBG::CDbgTimeMeasurer3<char> measurer(L"QZSTD", "QZSTD_SetDefaultDataRoot",
                                            QZSTDTRC::c_nLevelSummary);
    const wchar_t* szwRoot = szwRootDir != nullptr ? szwRootDir : L"";
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZSTD", L"szwRootDir=%ls\n", szwRoot);
    QZSTD::ObjectLock* pGate = QZSTD::g_pDataRootObjectLock.Get();
    // The gate has to exist by now; without it the swap could not be kept apart from readers.
    if (pGate == nullptr) {
        QZSTD_FatalTrap();
    }
    // Copied before the gate closes, so running out of memory here cannot leave it shut.
    std::wstring wstrNew(szwRoot);
    QZSTD::GlobalLockGuard lock;
    // The order matters: first bar new readers, then wait for those inside, then swap. Otherwise a
    // reader could see the text change under it. The swap does not throw, so Allow is reached. The
    // old text ends up in wstrNew and is freed after the lock is released.
    pGate->Disallow();
    pGate->WaitUnused();
    DefaultDataRoot().swap(wstrNew);
    pGate->Allow();
}

void QZSTD_GetExternalConfigFlags(QZSTD::ConfigFlags** ppFlags) {
    QZSTD_CheckOutParam(ppFlags, "ppConfigFlags");
    // Cluster mode 2 takes the core store with layout 2, which this mode always places in files;
    // all other modes read the registry.
    QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = QZSTD::GetClusterModeFromLlSuffix() == 2
                                                     ? QZSTD_GetCoreConfigFlags2(L"external")
                                                     : QZSTD_OpenExternalConfigFlagsInRegistry();
    *ppFlags = pFlags.Detach();
}

// Reads the product mode and makes it current. A missing flag and a stored 0 both give 4. Only 1,
// 2 and 4 are valid, so 3 is refused although its bits look like 1 and 2 combined, and the throw
// comes before the mode is changed. QZSTD_GetConfigFlags consults the mode when it chooses a
// store, so stores opened earlier may have been chosen under another one.
void QZSTD_LoadTrvMode() {
    QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags;
    QZSTD_GetExternalConfigFlags(pFlags.Out());
    uint32_t nMode = pFlags->LoadFlag(c_szwProductModeFlag, uint32_t{4});
    if (nMode == 0) {
        nMode = 4;
    }
    if (nMode != 1 && nMode != 2 && nMode != 4) {
        QZSTD_ThrowBadParam("nMode");
    }
    QZSTD_SetTrvMode(nMode);
}
