// The stress-test suffix, the mode tests derived from it and the registry
// key paths built from it.
#include "std/stress/suffix.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/utf.h"
#include "std/base/init.h"
#include "std/conv/conv.h"
#include "std/err/error.h"
#include "std/time/measurer.h"
#include "std/trc/trace.h"

namespace QZSTD {
namespace {

const wchar_t c_szwTraceModule[] = L"STPREFIX";
const wchar_t c_szwStpOption[] = L"--stp";
const char c_szEnvSuffix[] = "QZNUVY_ENV_SUFFIX";

constinit std::atomic<uint32_t> g_nTrvMode{4};

// Process-wide state, under the global critical section.  Constructed on
// first use so that static initialisers of other files may already ask.
struct SuffixState {
    std::wstring wstrSuffix;
    bool bNoMarker = false;
};

SuffixState& State() {
    static SuffixState* const s_pState = new SuffixState;  // never freed: read at exit
    return *s_pState;
}

bool StartsWith(const std::wstring& wstr, const wchar_t* szwPrefix) {
    return wstr.compare(0, std::wcslen(szwPrefix), szwPrefix) == 0;
}

[[noreturn]] void ThrowRefusedSuffix(const char* szSource, int32_t nLine) {
    QZERR_throwError(L"QZSTD", 1187, __FILE__, nLine,
                     L"Bad parameter \"%hs\": a stress-test suffix has at most %u characters and "
                     L"no '/', '\\', control characters or NUL",
                     szSource, static_cast<uint32_t>(c_nMaxLlSuffixLength));
}

}  // namespace

bool IsAcceptableLlSuffix(const std::wstring& wstrSuffix) noexcept {
    for (wchar_t ch : wstrSuffix) {
        const uint32_t c = static_cast<uint32_t>(ch);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || ch == L'/' || ch == L'\\') {
            return false;
        }
    }
    return QZPLAT::Utf16Length(wstrSuffix) <= c_nMaxLlSuffixLength;
}

std::wstring GetLlSuffixFromArgs(const wchar_t* const* ppArgs) {
    if (ppArgs == nullptr || ppArgs[0] == nullptr) {
        return std::wstring();
    }
    for (size_t i = 1; ppArgs[i] != nullptr; ++i) {
        if (std::wcscmp(ppArgs[i], c_szwStpOption) == 0) {
            if (ppArgs[i + 1] == nullptr) {
                return std::wstring();
            }
            std::wstring wstrSuffix(ppArgs[i + 1]);
            if (!IsAcceptableLlSuffix(wstrSuffix)) {
                ThrowRefusedSuffix("--stp", __LINE__);
            }
            return wstrSuffix;
        }
    }
    return std::wstring();
}

std::wstring GetLlSuffixFromCommandLine(const wchar_t* const* ppArgs) {
    std::wstring wstrSuffix = GetLlSuffixFromArgs(ppArgs);
    if (!wstrSuffix.empty()) {
        return wstrSuffix;
    }
    const char* szValue = std::getenv(c_szEnvSuffix);
    if (szValue == nullptr || *szValue == '\0') {
        return std::wstring();
    }
    wstrSuffix = AnsiToWide(szValue).Get();
    if (!IsAcceptableLlSuffix(wstrSuffix)) {
        ThrowRefusedSuffix(c_szEnvSuffix, __LINE__);
    }
    return wstrSuffix;
}

void SetLlSuffix(const wchar_t* szwNewSuffix) {
    QZDBG::CDbgTimeMeasurer3<char> measurer(c_szwTraceModule, "QZSTD::SetLlSuffix", 1);
    const wchar_t* szwSuffix = szwNewSuffix != nullptr ? szwNewSuffix : L"";
    QZSTDTRC::Trace(1, c_szwTraceModule, L"%hs: szwNewSuffix='%ls'", "QZSTD::SetLlSuffix",
                    szwSuffix);
    std::wstring wstrNew(szwSuffix);
    GlobalLockGuard lock;
    State().wstrSuffix.swap(wstrNew);
}

void SetNoMarkerLlSuffix() {
    GlobalLockGuard lock;
    State().bNoMarker = true;
}

bool IsNoMarkerLlSuffix() {
    GlobalLockGuard lock;
    return State().bNoMarker;
}

void GetLlSuffixI(std::wstring& wstrSuffix) {
    GlobalLockGuard lock;
    // While the suffix is empty and the no-marker flag is down, the marker
    // file beside the executable gives the suffix; reading it comes with
    // the text file reader, until then it counts as an empty marker.
    wstrSuffix = State().wstrSuffix;
}

std::wstring GetLlSuffix() {
    std::wstring wstrSuffix;
    GetLlSuffixI(wstrSuffix);
    return wstrSuffix;
}

std::wstring GetLlSuffixPostfix() {
    std::wstring wstrSuffix = GetLlSuffix();
    return wstrSuffix.empty() ? wstrSuffix : L"_" + wstrSuffix;
}

bool IsClusterLlSuffix() {
    const std::wstring wstrSuffix = GetLlSuffix();
    return !wstrSuffix.empty() && (wstrSuffix == L"cluster" || StartsWith(wstrSuffix, L"qzfoc"));
}

uint32_t GetClusterModeFromLlSuffix() {
    const std::wstring wstrSuffix = GetLlSuffix();
    if (StartsWith(wstrSuffix, L"qzfoc")) {
        return 2;
    }
    return wstrSuffix == L"cluster" ? 1 : 0;
}

uint32_t GetHostedModeFromLlSuffix() {
    const std::wstring wstrSuffix = GetLlSuffix();
    if (wstrSuffix.empty()) {
        return 0;
    }
    if (StartsWith(wstrSuffix, L"hostedinst")) {
        return 2;
    }
    if (StartsWith(wstrSuffix, L"hostedtrv0")) {
        return 1;
    }
    return StartsWith(wstrSuffix, L"hostedtrial") ? 4 : 0;
}

bool IsUnitTestMode() {
    const char* szValue = std::getenv("QZNU_UNIT_TEST");
    return szValue != nullptr && std::strcmp(szValue, "1") == 0;
}

std::wstring GetComponentsRootKeyPath() {
    if (GetLlSuffix() == L"QZTST") {
        return L"Software\\qztrvsecret";
    }
    return L"Software\\QuellmarkLab\\Components\\34" + GetLlSuffixPostfix();
}

std::wstring GetProductRegistryKeyPath(const wchar_t* szwProduct, const wchar_t* szwVersion) {
    std::wstring wstrPath = GetComponentsRootKeyPath();
    wstrPath += L'\\';
    wstrPath += szwProduct != nullptr ? szwProduct : L"";
    wstrPath += L'\\';
    wstrPath += szwVersion != nullptr ? szwVersion : L"";
    return wstrPath;
}

}  // namespace QZSTD

uint32_t QZSTD_GetTrvMode() noexcept { return QZSTD::g_nTrvMode.load(std::memory_order_relaxed); }

void QZSTD_SetTrvMode(uint32_t nTrvMode) {
    if (nTrvMode != 1 && nTrvMode != 2 && nTrvMode != 4) {
        QZSTD_ThrowBadParam(__FILE__, __LINE__, "nTrvMode");
    }
    QZSTDTRC::Trace(1, L"QZSTD", L"%hs(%u)", "QZSTD_SetTrvMode", nTrvMode);
    QZSTD::g_nTrvMode.store(nTrvMode, std::memory_order_relaxed);
}
