// The stress-test suffix, the mode tests derived from it and the registry
// key paths built from it.
#include "std/stress/suffix.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/utf.h"
#include "std/base/autoptr.h"
#include "std/base/init.h"
#include "std/err/error.h"
#include "std/io/dirops.h"
#include "std/io/pathappend.h"
#include "std/io/textreader.h"
#include "std/strings/conv.h"
#include "std/strings/modulepath.h"
#include "std/time/measurer.h"
#include "std/trc/trace.h"

namespace QZSTD {
namespace {

const wchar_t c_szwTraceModule[] = L"STPREFIX";
const wchar_t c_szwStpOption[] = L"--stp";
const char c_szEnvSuffix[] = "QZNUVY_ENV_SUFFIX";

// Starts at 4, one of the three values QZSTD_SetTrvMode accepts. constinit fixes the value before
// dynamic initialisers run, so they may read it. Relaxed access is enough because no other data is
// published through it.
constinit std::atomic<uint32_t> g_nTrvMode{4};

// Process-wide state, under the global critical section.  Constructed on
// first use so that static initialisers of other files may already ask.
struct SuffixState {
    std::wstring wstrSuffix;
    bool bNoMarker = false;
    std::wstring wstrMarker;  // the marker file's line, once read
    bool bMarkerRead = false;
};

// The reference is handed out without locking, so callers hold GlobalLockGuard for as long as they
// use it.
SuffixState& State() {
    static SuffixState* const s_pState = new SuffixState;  // never freed: read at exit
    return *s_pState;
}

bool StartsWith(const std::wstring& wstr, const wchar_t* szwPrefix) {
    // compare clamps the count to the text's length, so a shorter text such as "qz" is unequal to
    // "qzfoc" and an empty one does not throw.
    return wstr.compare(0, std::wcslen(szwPrefix), szwPrefix) == 0;
}

// The longest prefix of at most nUnits UTF-16 units; a character that
// does not fit whole is left out.
std::wstring Utf16Prefix(const std::wstring& wstr, size_t nUnits) {
    size_t nTaken = 0;
    size_t i = 0;
    for (; i < wstr.size(); ++i) {
        // A wchar_t above 0xFFFF takes a surrogate pair in UTF-16. With nUnits = 3 and two letters
        // before such a character, 2 + 2 exceeds 3 and only the two letters are returned.
        const size_t nUnitsHere = static_cast<uint32_t>(wstr[i]) > 0xFFFF ? 2 : 1;
        if (nTaken + nUnitsHere > nUnits) {
            break;
        }
        nTaken += nUnitsHere;
    }
    return wstr.substr(0, i);
}

// The default arguments are evaluated at the call, so the error carries the caller's file and
// line. szSource tells the user whether the option or the environment variable held the bad text.
[[noreturn]] void ThrowRefusedSuffix(const char* szSource, const char* szFile = __builtin_FILE(),
                                     int32_t nLine = __builtin_LINE()) {
    QZERR_throwError(L"QZSTD", QZERR::c_nStdBadParam,
                     {L"Bad parameter \"%hs\": a stress-test suffix has at most %u characters and "
                      L"no '/', '\\', control characters or NUL",
                      szFile, nLine},
                     szSource, static_cast<uint32_t>(c_nMaxLlSuffixLength));
}

}  // namespace

// Empty text passes and means no suffix. The separators are refused because the suffix becomes
// part of names and key paths.
bool IsAcceptableLlSuffix(const std::wstring& wstrSuffix) noexcept {
    for (wchar_t ch : wstrSuffix) {
        // The unsigned cast keeps a negative value of a signed wchar_t from counting as below
        // 0x20.
        const uint32_t c = static_cast<uint32_t>(ch);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || ch == L'/' || ch == L'\\') {
            return false;
        }
    }
    return QZPLAT::Utf16Length(wstrSuffix) <= c_nMaxLlSuffixLength;
}

// Returns the argument after the first "--stp", or empty text if there is none. Later occurrences
// are not looked at, and a refused value throws.
std::wstring GetLlSuffixFromArgs(const wchar_t* const* ppArgs) {
    // The loop starts at index 1, so an empty vector must be caught here or the loop would read
    // past its terminator.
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
                ThrowRefusedSuffix("--stp");
            }
            return wstrSuffix;
        }
    }
    return std::wstring();
}

// An empty result from the arguments, including a trailing "--stp" without a value, falls through
// to the environment. A refused argument throws instead and never gets that far.
std::wstring GetLlSuffixFromCommandLine(const wchar_t* const* ppArgs) {
    std::wstring wstrSuffix = GetLlSuffixFromArgs(ppArgs);
    if (!wstrSuffix.empty()) {
        return wstrSuffix;
    }
    const char* szValue = std::getenv(c_szEnvSuffix);
    if (szValue == nullptr || *szValue == '\0') {
        return std::wstring();
    }
    // The converted text belongs to a temporary, so it is copied into wstrSuffix within this
    // statement.
    wstrSuffix = AnsiToWide(szValue).Get();
    if (!IsAcceptableLlSuffix(wstrSuffix)) {
        ThrowRefusedSuffix(c_szEnvSuffix);
    }
    return wstrSuffix;
}

// Null and empty both clear the stored suffix, which lets GetLlSuffixI turn to the marker file
// again. The text is stored as given; the acceptance check belongs to the functions that read it
// from outside.
void SetLlSuffix(const wchar_t* szwNewSuffix) {
    QZDBG::CDbgTimeMeasurer3<char> measurer(c_szwTraceModule, "QZSTD::SetLlSuffix",
                                            QZSTDTRC::c_nLevelSummary);
    const wchar_t* szwSuffix = szwNewSuffix != nullptr ? szwNewSuffix : L"";
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, c_szwTraceModule, L"%hs: szwNewSuffix='%ls'",
                    "QZSTD::SetLlSuffix", szwSuffix);
    // The copy is made before the lock is taken, and after the swap the old text is freed once the
    // lock is released, so the critical section covers only the swap.
    std::wstring wstrNew(szwSuffix);
    GlobalLockGuard lock;
    State().wstrSuffix.swap(wstrNew);
}

// The flag is only ever raised here. It switches off the marker fallback, while a suffix stored by
// SetLlSuffix still counts.
void SetNoMarkerLlSuffix() {
    GlobalLockGuard lock;
    State().bNoMarker = true;
}

bool IsNoMarkerLlSuffix() {
    GlobalLockGuard lock;
    return State().bNoMarker;
}

// A stored suffix wins, then the marker file unless the flag forbids it. Both inputs are copied
// under one lock so they belong together, and the marker is read after the lock is released
// because that may mean file access.
void GetLlSuffixI(std::wstring& wstrSuffix) {
    bool bFromMarker = false;
    {
        GlobalLockGuard lock;
        wstrSuffix = State().wstrSuffix;
        bFromMarker = wstrSuffix.empty() && !State().bNoMarker;
    }
    if (bFromMarker) {
        wstrSuffix = GetFileMarkerSuffix();
    }
}

// The first finished read is cached, even when it gave nothing, so a marker file added or changed
// later has no effect in this process. Threads that arrive before then may each read the file, and
// the last one to store wins.
std::wstring GetFileMarkerSuffix() {
    {
        GlobalLockGuard lock;
        if (State().bMarkerRead) {
            return State().wstrMarker;
        }
    }
    static constexpr char c_szFunction[] = "QZSTD::GetFileMarkerSuffix";
    std::wstring wstrLine;
    {
        QZDBG::CDbgTimeMeasurer3<char> measurer(c_szwTraceModule, c_szFunction,
                                                QZSTDTRC::c_nLevelSummary);
        // An error caught here is only traced. Whatever wstrLine holds by then goes on to the
        // acceptance check below.
        CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
            std::wstring wstrPath;
            QZSTD_PathAppend(QZOS_GetModuleDirectory2(), L".stpsuffix", wstrPath);
            if (!QZSTD_IfExists3(wstrPath.c_str(), false)) {  // beside the executable: local
                return;
            }
            CAutoPtr<TextFileLineReader> pReader =
                QZSTD_CreateTextFileLineReader(wstrPath.c_str(), false);
            pReader->ReadLine(wstrLine);
            // A plain space is not in this set and stays. For "s1\r\n" nEnd is 1 and the line
            // becomes "s1"; a line of nothing but these characters becomes empty.
            const size_t nEnd = wstrLine.find_last_not_of(L"\t\n\r\f\v");
            wstrLine.resize(nEnd == std::wstring::npos ? 0 : nEnd + 1);
            // Cutting comes before the check, so an overlong line is shortened rather than
            // refused.
            wstrLine = Utf16Prefix(wstrLine, c_nMaxLlSuffixLength);
        });
        if (pError) {
            QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"", c_szFunction);
            QZERR_TraceCaughtError(QZSTDTRC::c_nLevelSummary, pError, L"", c_szFunction);
        }
        // A line that could not serve as a suffix from the command line does
        // not serve from the marker either: it becomes part of names.
        if (!IsAcceptableLlSuffix(wstrLine)) {
            QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, c_szwTraceModule,
                            L"%hs: refused marker suffix '%ls'", c_szFunction, wstrLine.c_str());
            wstrLine.clear();
        }
    }
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, c_szwTraceModule, L"%hs: file marker suffix ='%ls'",
                    c_szFunction, wstrLine.c_str());
    // Flag and text change under the same lock, so no reader sees the flag without its text.
    GlobalLockGuard lock;
    State().bMarkerRead = true;
    State().wstrMarker = wstrLine;
    return wstrLine;
}

// Saves the suffix in effect, whether stored or taken from the marker, before replacing it. The
// change goes through SetLlSuffix and is therefore seen by all threads; nested guards must end in
// reverse order.
CFocLlSuffixGuard::CFocLlSuffixGuard() {
    GetLlSuffixI(m_wstrSaved);
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, c_szwTraceModule, L"%hs: szwNewSuffix='%ls'",
                    "QZSTD::SetLlSuffixForThread", L"qzfoc");
    SetLlSuffix(L"qzfoc");
}

CFocLlSuffixGuard::~CFocLlSuffixGuard() {
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, c_szwTraceModule, L"%hs: szwNewSuffix='%ls'",
                    "QZSTD::SetLlSuffixForThread", m_wstrSaved.c_str());
    SetLlSuffix(m_wstrSaved.c_str());
}

std::wstring GetLlSuffix() {
    std::wstring wstrSuffix;
    GetLlSuffixI(wstrSuffix);
    return wstrSuffix;
}

// The underscore appears only with a suffix: "s1" gives "_s1", while no suffix leaves the names
// built from it unchanged.
std::wstring GetLlSuffixPostfix() {
    std::wstring wstrSuffix = GetLlSuffix();
    return wstrSuffix.empty() ? wstrSuffix : L"_" + wstrSuffix;
}

// "cluster" must match whole and "qzfoc" only at the start, both case-sensitively: "qzfoc7"
// counts, "cluster2" does not.
bool IsClusterLlSuffix() {
    const std::wstring wstrSuffix = GetLlSuffix();
    return !wstrSuffix.empty() && (wstrSuffix == L"cluster" || StartsWith(wstrSuffix, L"qzfoc"));
}

// For the same suffix the result is non-zero exactly when IsClusterLlSuffix is true.
uint32_t GetClusterModeFromLlSuffix() {
    const std::wstring wstrSuffix = GetLlSuffix();
    if (StartsWith(wstrSuffix, L"qzfoc")) {
        return 2;
    }
    return wstrSuffix == L"cluster" ? 1 : 0;
}

// None of the three prefixes begins another, so the order of the tests does not affect the result.
// Anything may follow the prefix, as in "hostedinst1".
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

// The exact suffix "QZTST" replaces the whole path; any other is appended to the last component.
std::wstring GetComponentsRootKeyPath() {
    if (GetLlSuffix() == L"QZTST") {
        return L"Software\\qztrvsecret";
    }
    return L"Software\\QuellmarkLab\\Components\\34" + GetLlSuffixPostfix();
}

// A null part becomes empty but its separator stays, so ".core" with a null version gives a path
// ending in ".core\".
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
    // The values are alternatives, not flags to combine, so 3 is refused like 0. The throw comes
    // before the store and leaves the mode as it was.
    if (nTrvMode != 1 && nTrvMode != 2 && nTrvMode != 4) {
        QZSTD_ThrowBadParam("nTrvMode");
    }
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZSTD", L"%hs(%u)", "QZSTD_SetTrvMode", nTrvMode);
    QZSTD::g_nTrvMode.store(nTrvMode, std::memory_order_relaxed);
}
