// The store choice, the factory and the framework-wide stores, and what both
// stores share: the name rule, the double texts, the traces and the handling
// of caught failures.
#include "std/conf/configflags.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <new>
#include <system_error>

#include "flags_base.h"
#include "std/base/chunk.h"
#include "std/err/error.h"
#include "std/err/throw.h"
#include "std/io/cloud.h"
#include "std/stress/suffix.h"
#include "std/strings/conv.h"
#include "std/trc/sensitivenames.h"
#include "std/trc/trace.h"

namespace QZSTDCONF {
namespace {

// Written in traces in place of a value whose flag name counts as sensitive.
constexpr wchar_t c_szwSensitive[] = L"<sensitive data>";

const wchar_t* Operation(bool bLoad) { return bLoad ? L"LoadFlag" : L"SaveFlag"; }

bool IsSensitive(const wchar_t* szwName) {
    return szwName != nullptr && QZSTD::IsSensitiveName(szwName);
}

// Gives an empty text for null, because a null argument for %ls is undefined.
const wchar_t* NameOrNull(const wchar_t* szwName) { return szwName != nullptr ? szwName : L""; }

// Whether a statement of the module at nLevel is written: the name test is
// made only for statements that are.
bool TraceOn(int32_t nLevel) {
    // Without trace information nothing is written. bFound is only there because the call needs
    // it; the level alone decides.
    QZSTD::TraceInfo* pInfo = QZSTD::GetTraceInfo();
    BYTE bFound = 0;
    return pInfo != nullptr && pInfo->GetModuleTraceLevel(c_szwFlagsTraceModule, bFound) >= nLevel;
}

// A product, version or section name: a flag name that is not "." or "..",
// so that it names one folder (or key) below its parent.
bool IsValidStoreName(const wchar_t* szwName) {
    return IsValidFlagName(szwName) && std::wcscmp(szwName, L".") != 0 &&
           std::wcscmp(szwName, L"..") != 0;
}

}  // namespace

// Refuses null, an empty name, control characters and the characters that paths and wildcards use.
// For example "a:b" fails at the colon, while "a b" passes because a space is 32. With no
// separators allowed, a name cannot reach into another folder or key.
bool IsValidFlagName(const wchar_t* szwName) noexcept {
    if (szwName == nullptr || *szwName == L'\0') {
        return false;
    }
    for (const wchar_t* p = szwName; *p != L'\0'; ++p) {
        // The cast makes a negative wchar_t a large number, so it is not mistaken for a control
        // character.
        if (static_cast<uint32_t>(*p) < 32 || std::wcschr(L"\\/:*?\"<>|", *p) != nullptr) {
            return false;
        }
    }
    return true;
}

// File and line come from the caller, so the error points to the place that passed the name.
void CheckFlagName(const wchar_t* szwName, const char* szFile, int32_t nLine) {
    if (!IsValidFlagName(szwName)) {
        QZSTD_ThrowBadParam("szwName", szFile, nLine);
    }
}

// Without a precision, to_chars writes the shortest text that reads back as the same double,
// whatever the locale: 0.1 becomes "0.1". Such a text has at most 24 characters, so 64 are enough.
// No terminator is written, hence the end taken from result.ptr.
std::wstring DoubleToFlagText(double dValue) {
    char szText[64];
    const std::to_chars_result result = std::to_chars(szText, szText + sizeof(szText), dValue);
    return std::wstring(szText, result.ptr);
}

// Accepts a text only when the conversion used all of it, so "1.5x" fails because the end pointer
// stops at the x. An empty text needs its own test, since there the start is also the end. On
// failure dValue is left alone, so a caller's default survives.
bool FlagTextToDouble(const std::wstring& wstrText, const wchar_t* szwName, double& dValue) {
    const wchar_t* szwEnd = nullptr;
    const double d = QZSTD_StrToDouble(wstrText.c_str(), &szwEnd);
    if (!wstrText.empty() && szwEnd == wstrText.c_str() + wstrText.size() && !std::isinf(d)) {
        dValue = d;
        return true;
    }
    // Even a value that could not be read is hidden when the flag name is sensitive.
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, c_szwFlagsTraceModule,
                    L"%hs: Invalid floating-point value '%ls' for the flag '%ls'",
                    "QZSTDCONF::ConfigFlagsBase::LoadFlag",
                    IsSensitive(szwName) ? c_szwSensitive : wstrText.c_str(), szwName);
    return false;
}

void TraceFlagValue(bool bLoad, const wchar_t* szwName, uint32_t dwValue) noexcept {
    // Tested first, because the name lookup would be wasted on a statement that is not written.
    if (!TraceOn(4)) {
        return;
    }
    if (IsSensitive(szwName)) {
        // Hands over to the text overload, which prints the marker in the place of the number.
        TraceFlagValue(bLoad, szwName, c_szwSensitive);
        return;
    }
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, c_szwFlagsTraceModule, L"%ls(%ls) -- 0x%X",
                    Operation(bLoad), NameOrNull(szwName), dwValue);
}

void TraceFlagValue(bool bLoad, const wchar_t* szwName, uint64_t qwValue) noexcept {
    if (!TraceOn(4)) {
        return;
    }
    if (IsSensitive(szwName)) {
        TraceFlagValue(bLoad, szwName, c_szwSensitive);
        return;
    }
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, c_szwFlagsTraceModule, L"%ls(%ls) -- 0x%llX",
                    Operation(bLoad), NameOrNull(szwName), qwValue);
}

void TraceFlagValue(bool bLoad, const wchar_t* szwName, const wchar_t* szwValue) noexcept {
    if (!TraceOn(4)) {
        return;
    }
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, c_szwFlagsTraceModule, L"%ls(%ls) -- '%ls'",
                    Operation(bLoad), NameOrNull(szwName),
                    IsSensitive(szwName) ? c_szwSensitive : szwValue);
}

// Traces the length of binary data, not its content; for a sensitive name even the length is
// withheld.
void TraceFlagBytes(bool bLoad, const wchar_t* szwName, size_t cbValue) noexcept {
    if (!TraceOn(4)) {
        return;
    }
    if (IsSensitive(szwName)) {
        TraceFlagValue(bLoad, szwName, c_szwSensitive);
        return;
    }
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, c_szwFlagsTraceModule, L"%ls(%ls) -- %zu bytes",
                    Operation(bLoad), NameOrNull(szwName), cbValue);
}

// Prints the name but no value, so it needs no test for sensitive names.
void TraceFlagEntry(const char* szFunction, const wchar_t* szwName) noexcept {
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelFull, c_szwFlagsTraceModule, L"%hs(%ls)", szFunction,
                    NameOrNull(szwName));
}

// Traces the same error twice: at the full level and at the level the caller picks for this kind
// of failure.
void TraceFlagFailure(QZERR::Error* pError, int32_t nSecondLevel, const char* szFunction,
                      const char* szFile, int32_t nLine) noexcept {
    QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"", szFunction, szFile, nLine);
    QZERR_TraceCaughtError(nSecondLevel, pError, L"", szFunction, szFile, nLine);
}

// A null chunk and a chunk of size 0 both give an empty string. The length is passed explicitly,
// so zero bytes inside the data are kept.
std::string ChunkBytes(QZSTD::MemoryChunk* pChunk) {
    if (pChunk == nullptr || pChunk->GetDataSize() == 0) {
        return std::string();
    }
    return std::string(static_cast<const char*>(pChunk->GetDataPtr()), pChunk->GetDataSize());
}

// The reverse of ChunkBytes: no bytes become a null chunk, so callers must expect null. Otherwise
// the caller owns the returned reference.
QZSTD::MemoryChunk* BytesToChunk(const std::string& strBytes) {
    if (strBytes.empty()) {
        return nullptr;
    }
    // Has to be null, because the allocation refuses an out pointer that already holds something.
    QZSTD::MemoryChunk* pChunk = nullptr;
    QZSTD_AllocMemoryChunk(strBytes.size(), &pChunk);
    std::memcpy(pChunk->GetDataPtr(), strBytes.data(), strBytes.size());
    return pChunk;
}

QZSTD::MemoryChunk* LoadedChunk(const wchar_t* szwName, const std::string& strValue,
                                const char* szFunction, const char* szFile, int32_t nLine) {
    // Traced before the copy, so the loaded size is on record even if the allocation then fails.
    TraceFlagBytes(true, szwName, strValue.size());
    QZSTD::MemoryChunk* pResult = nullptr;
    RunFlagOperation([&] { pResult = BytesToChunk(strValue); }, 5, szFunction, szFile, nLine);
    return pResult;
}

}  // namespace QZSTDCONF

void QZSTD_GetConfigFlags(const wchar_t* szwProduct, const wchar_t* szwVersion,
                          const wchar_t* szwSection, QZSTD::ConfigFlags** ppConfigFlags,
                          int32_t nLayout) {
    QZSTD_CheckOutParam(ppConfigFlags, "ppConfigFlags");
    // One of the three conditions is enough to choose files over the registry. The mask looks at
    // the two lowest bits of the mode: 1 & 3 and 2 & 3 are not 0, but 4 & 3 is, so mode 4 alone
    // leaves the choice to the other two.
    const bool bUseFiles = (QZSTD_GetTrvMode() & 3) != 0 ||
                           QZSTD::GetClusterModeFromLlSuffix() == 2 ||
                           QZSTD_IO::IsCloudStorageMode();
    // Holds the new store until it is complete, so the caller's pointer is written only on
    // success.
    QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags;
    CreateConfigFlags(pFlags, bUseFiles, szwProduct, szwVersion, szwSection, nLayout);
    *ppConfigFlags = pFlags.Detach();
}

// Checks all names before creating anything, then builds the store that bUseFiles asks for. If it
// throws, pConfigFlags still holds what it held before. nLayout matters to the file store only.
void CreateConfigFlags(QZSTD::CAutoPtr<QZSTD::ConfigFlags>& pConfigFlags, bool bUseFiles,
                       const wchar_t* szwProduct, const wchar_t* szwVersion,
                       const wchar_t* szwSection, int32_t nLayout) {
    if (!QZSTDCONF::IsValidStoreName(szwProduct)) {
        QZSTD_ThrowBadParam("szwProduct");
    }
    if (!QZSTDCONF::IsValidStoreName(szwVersion)) {
        QZSTD_ThrowBadParam("szwVersion");
    }
    // A null and an empty section both mean that there is none; only a real one has to pass the
    // name rule.
    const bool bSection = szwSection != nullptr && *szwSection != L'\0';
    if (bSection && !QZSTDCONF::IsValidStoreName(szwSection)) {
        QZSTD_ThrowBadParam("szwSection");
    }
    QZSTD::ConfigFlags* pNew = nullptr;
    try {
        if (bUseFiles) {
            pNew = QZSTDCONF::NewFileConfigFlags(szwProduct, szwVersion, szwSection, nLayout);
        } else {
            // The section becomes a subkey: with L"external" the path is the product key, a
            // backslash and "external".
            std::wstring wstrKeyPath = QZSTD::GetProductRegistryKeyPath(szwProduct, szwVersion);
            if (bSection) {
                wstrKeyPath += L'\\';
                wstrKeyPath += szwSection;
            }
            pNew = QZSTDCONF::NewRegistryConfigFlags(wstrKeyPath);
        }
    } catch (const std::bad_alloc&) {
        // Turns the standard exception into the framework's own out-of-memory error, the kind its
        // callers catch.
        QZERR_throwError(L"QZSTD", QZERR::c_nStdNoMemory, nullptr);
    }
    // Takes over the reference that came with the new object, so no AddRef is needed.
    pConfigFlags.Attach(pNew);
}

namespace {

// Opens a section of the core product; the two public functions below differ only in the layout
// they pass, 0 or 2.
QZSTD::CAutoPtr<QZSTD::ConfigFlags> CoreConfigFlags(const wchar_t* szwSection, int32_t nLayout) {
    QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags;
    QZSTD_GetConfigFlags(c_szwCoreProduct, c_szwCoreVersion, szwSection, pFlags.Out(), nLayout);
    return pFlags;
}

}  // namespace

QZSTD::CAutoPtr<QZSTD::ConfigFlags> QZSTD_GetCoreConfigFlags(const wchar_t* szwSection) {
    return CoreConfigFlags(szwSection, 0);
}

QZSTD::CAutoPtr<QZSTD::ConfigFlags> QZSTD_GetCoreConfigFlags2(const wchar_t* szwSection) {
    return CoreConfigFlags(szwSection, 2);
}

QZSTD::CAutoPtr<QZSTD::ConfigFlags> QZSTD_OpenExternalConfigFlagsInRegistry() {
    QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags;
    // Passing false fixes the registry as the store whatever the mode. QZSTD_LoadTrvMode can read
    // the mode from here, so the choice must not depend on it.
    CreateConfigFlags(pFlags, false, c_szwCoreProduct, c_szwCoreVersion, L"external", 0);
    return pFlags;
}
