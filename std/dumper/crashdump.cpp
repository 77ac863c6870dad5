// Crash handling with dumps (see std/dumper/crashdump.h).
//
// Divisions: the settings and InitCrashDumper, which run at start-up and
// may allocate; the hook targets; the crash path, which runs after a fault
// and allocates nothing (the paths and the dumper's program and prefix are
// kept in fixed buffers, narrow copies included, from start-up on); the
// out-of-memory wait.
#include "std/dumper/crashdump.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/fault.h"
#include "platform/utf.h"
#include "platform/wformat.h"
#include "std/base/fatal.h"
#include "std/err/error.h"
#include "std/io/path.h"
#include "std/stress/suffix.h"
#include "std/strings/modulepath.h"
#include "std/trc/trace.h"
#include "std/win32/environment.h"

#ifndef QZ_DUMPER_PROGRAM
// Starts a separate dumper program when this process faults, then reports the fault and either
// ends the process or lets it run on. InitCrashDumper fills the global buffers once; afterwards
// the crash path only reads them. The hook targets lead to HandleCrashOnOwnThread, directly or by
// raising a fatal exception, and it carries one CrashContext through RunCrashDumper, which builds
// the dump path, starts the dumper and writes the report. Two switches guard this: handling must
// be active, and no dumper runs before SetDumperReady(true). The allocation hook waits for memory
// first and enters the same path when waiting is hopeless.
#define QZ_DUMPER_PROGRAM ""
#endif

namespace QZDUMPER {
namespace {

const wchar_t c_szwDumperName[] = L"qzdumper";
const wchar_t c_szwDumpFolderName[] = L"~dumps";
const wchar_t c_szwDefaultModuleTag[] = L"module";
const wchar_t c_szwHookTraceModule[] = L"STDRPTHOOK";
constexpr size_t c_cchMaxModuleTag = 255;
// The two results of ReportCrash. RunCrashDumper ends the process on the first and resumes the
// faulting thread on the second.
constexpr int c_nReportTerminate = 1;
constexpr int c_nReportContinue = 5;
// 32-bit builds only: the address-space rules of a 32-bit process.
constexpr size_t c_cbMaxRequest32 = 0x7FFDEFFF;
constexpr DWORDLONG c_cbMaxUsed32 = 0x60000000;
// With one second of sleep before each check, a 32-bit process waits about 101 seconds before it
// gives up.
constexpr int c_nMemoryTries32 = 101;
constexpr DWORD c_dwMemoryWaitMs = 1000;

CUserDumpCS g_csUserDump;
// constinit fixes these values before any dynamic initialiser runs, so a hook that fires very
// early reads defined switches: handling active, but no dumper ready.
constinit std::atomic<bool> g_bDumperReady{false};
constinit std::atomic<bool> g_bCrashHandlingActive{true};
constinit std::atomic<bool> g_bMessageBoxes{true};
// Only the pointer is kept, so the text given to SetCrashEventSource must stay valid for as long
// as a crash may read it.
constinit std::atomic<const wchar_t*> g_szwEventSource{nullptr};
constinit std::atomic<DWORD> g_dwEventId{0};
constinit std::atomic<size_t> g_nLastMemoryWait{0};
// The layer reports 10.0: never the old family's negative word.
const DWORD g_dwVersionWord = GetVersion();

// Fixed at start-up; read on the crash path.
wchar_t g_szwStressPrefix[c_cchMaxStressPrefix + 1] = L"";
wchar_t g_szwModuleTag[c_cchMaxModuleTag + 1] = L"";
wchar_t g_szwDumpFolder[c_cchCrashText] = L"./";
wchar_t g_szwDumperPath[c_cchCrashText] = L"";
// One character takes at most 4 bytes in UTF-8, so a wide text that fits its own buffer also fits
// the narrow copy.
char g_szDumperPath[c_cchCrashText * 4] = "";
char g_szStressPrefix[(c_cchMaxStressPrefix + 1) * 4] = "";
// These are writable arrays and not literals because the argument vector holds char pointers.
char g_szMessageBoxArg[] = "--messagebox";
char g_szProjArg[] = "-proj";
char g_szProjValue[] = "TRV";
char g_szStpArg[] = "--stp";

// Copies wstr into a fixed buffer; false (and an empty buffer) when it
// does not fit.
bool CopyFixed(const std::wstring& wstr, wchar_t* pBuffer, size_t cchBuffer) {
    // A text as long as the buffer is refused too, since the terminator needs the last place. With
    // 8 places, 7 characters fit and 8 do not.
    if (wstr.size() >= cchBuffer) {
        pBuffer[0] = L'\0';
        return false;
    }
    std::wmemcpy(pBuffer, wstr.c_str(), wstr.size() + 1);
    return true;
}

// UTF-8 of a wide text into a fixed buffer, without allocating; false
// (and an empty buffer) when it does not fit.
bool EncodeFixed(const wchar_t* szw, char* pBuffer, size_t cbBuffer) {
    size_t cb = 0;
    bool bFits = true;
    for (const wchar_t* p = szw; *p != L'\0' && bFits; ++p) {
        QZPLAT::EncodeUtf8(static_cast<uint32_t>(*p), [&](char c) {
            // One byte stays free for the terminator. In a buffer of 4 bytes a three-byte
            // character fits, while a four-byte one fails at its last byte.
            if (cb + 1 < cbBuffer) {
                pBuffer[cb++] = c;
            } else {
                bFits = false;
            }
        });
    }
    // A text that does not fit leaves an empty string and not a cut one, which could name a
    // different file.
    pBuffer[bFits ? cb : 0] = '\0';
    return bFits;
}

// wstr cut to at most nUnits UTF-16 units, never inside a pair.
std::wstring CutToUtf16Units(const std::wstring& wstr, size_t nUnits) {
    size_t nUsed = 0;
    size_t i = 0;
    for (; i < wstr.size(); ++i) {
        // Here one wchar_t can hold a character that takes two UTF-16 units. With a limit of 2, a
        // letter followed by an emoji needs 1 + 2 units, so only the letter is kept.
        const size_t nNeed = static_cast<uint32_t>(wstr[i]) > 0xFFFF ? 2 : 1;
        if (nUsed + nNeed > nUnits) break;
        nUsed += nNeed;
    }
    return wstr.substr(0, i);
}

// Accepts ASCII letters and digits only, so the result does not depend on the locale.
bool IsTagCharacter(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

const wchar_t* ModuleTagOrDefault() {
    return g_szwModuleTag[0] != L'\0' ? g_szwModuleTag : c_szwDefaultModuleTag;
}

// The impersonation of the calling thread, reverted for the lifetime of the
// object.  Threads never impersonate here, so this finds no token; it keeps
// the order of the crash path.
class RevertedImpersonation {
public:
    RevertedImpersonation() {
        if (OpenThreadToken(GetCurrentThread(), TOKEN_ALL_ACCESS, TRUE, &m_hToken) &&
            m_hToken != nullptr) {
            // A null token ends the impersonation; the handle kept in m_hToken lets the destructor
            // put it back.
            SetThreadToken(nullptr, nullptr);
        } else {
            m_hToken = nullptr;
        }
    }
    ~RevertedImpersonation() {
        if (m_hToken != nullptr) {
            SetThreadToken(nullptr, m_hToken);
            CloseHandle(m_hToken);
        }
    }
    // A copy would restore the token and close its handle a second time.
    RevertedImpersonation(const RevertedImpersonation&) = delete;
    RevertedImpersonation& operator=(const RevertedImpersonation&) = delete;

private:
    HANDLE m_hToken = nullptr;
};

// Gives 0 when there is no exception record, so callers need no null checks of their own.
DWORD ExceptionCodeOf(const CrashContext* pContext) {
    if (pContext->pPointers == nullptr || pContext->pPointers->ExceptionRecord == nullptr) {
        return 0;
    }
    return pContext->pPointers->ExceptionRecord->ExceptionCode;
}

// Shows the message, if boxes are on, then raises dwCode as an exception with
// HandleCrashOnOwnThread as its handler, so that a fatal error gets its dump in the same way as a
// fault.
[[noreturn]] void RaiseFatal(DWORD dwCode, const wchar_t* szwText) {
    if (g_bMessageBoxes.load()) {
        UINT uType = MB_ICONHAND | MB_SETFOREGROUND;
        if (static_cast<int32_t>(g_dwVersionWord) >= 0) uType |= MB_SERVICE_NOTIFICATION;
        MessageBoxW(nullptr, szwText, L"Terminate", uType);
    }
    if (IsDebuggerPresent()) QZSTD_DebugBreak();
    QZPLAT::RaiseExceptionGuarded(dwCode, 0, 0, nullptr, HandleCrashOnOwnThread);
    // Control can come back from the raise, for example when handling is switched off; ending the
    // process here keeps the noreturn promise.
    TerminateAfterCrash();
}

}  // namespace

CUserDumpCS& GetUserDumpCS() { return g_csUserDump; }

void SetDumperReady(bool bReady) { g_bDumperReady.exchange(bReady); }
void SetCrashHandlingActive(bool bActive) { g_bCrashHandlingActive.exchange(bActive); }
bool IsCrashHandlingActive() { return g_bCrashHandlingActive.load(); }
void SetCrashMessageBoxes(bool bOn) { g_bMessageBoxes.exchange(bOn); }
void SetCrashEventSource(const wchar_t* szwSource) { g_szwEventSource.exchange(szwSource); }
void SetCrashEventId(DWORD dwEventId) { g_dwEventId.exchange(dwEventId); }

const wchar_t* GetDumpFolder() { return g_szwDumpFolder; }
const wchar_t* GetDumperPath() { return g_szwDumperPath; }
const wchar_t* GetModuleTag() { return g_szwModuleTag; }
const wchar_t* GetStressPrefix() { return g_szwStressPrefix; }

void InitCrashDumper() {
    wchar_t** ppwszArgv = QZSTD_GetCommandLineArgv();
    if (ppwszArgv == nullptr) QZSTD_FatalTrap();
    // Start-up checked this suffix already; taken raw ("nostp" stays).
    std::wstring wstrPrefix;
    try {
        wstrPrefix = QZSTD::GetLlSuffixFromCommandLine(ppwszArgv);
    } catch (QZERR::Error* pError) {
        // Errors are thrown as counted pointers, so the catcher releases them. The prefix then
        // stays empty and start-up goes on.
        pError->Release();
    }
    // Cutting first means that the copy into the fixed buffer cannot fail for length.
    wstrPrefix = CutToUtf16Units(wstrPrefix, c_cchMaxStressPrefix);
    CopyFixed(wstrPrefix, g_szwStressPrefix, c_cchMaxStressPrefix + 1);
    EncodeFixed(g_szwStressPrefix, g_szStressPrefix, sizeof g_szStressPrefix);
    // The prefix gives each stress run its own folder: "ab" leads to "~dumps_ab/", no prefix to
    // "~dumps/".
    const std::wstring wstrPrefixPart = wstrPrefix.empty() ? std::wstring() : L"_" + wstrPrefix;

    std::wstring wstrFolder;
    std::wstring wstrName;
    std::wstring wstrExt;
    try {
        QZSTD_SplitPath(QZOS_GetModuleFileName(), wstrFolder, wstrName, wstrExt);
    } catch (QZERR::Error* pError) {
        pError->Release();
    }
    std::wstring wstrTag;
    for (wchar_t c : wstrName) {
        // Other characters are dropped, not replaced: "my-app2" becomes "myapp2". If nothing is
        // left, ModuleTagOrDefault supplies a fixed word.
        if (IsTagCharacter(c) && wstrTag.size() < c_cchMaxModuleTag) wstrTag += c;
    }
    CopyFixed(wstrTag, g_szwModuleTag, c_cchMaxModuleTag + 1);
    CopyFixed(wstrFolder + c_szwDumpFolderName + wstrPrefixPart + L"/", g_szwDumpFolder,
              c_cchCrashText);

    // No fall-back to the current folder: whoever controls it would choose
    // the program a crashed process starts.
    std::wstring wstrDumper = wstrFolder + c_szwDumperName;
    // The program beside the module comes first and the one named at build time second. When
    // neither exists the path stays empty and no dumper is started.
    if (GetFileAttributesW(wstrDumper.c_str()) == INVALID_FILE_ATTRIBUTES) {
        wstrDumper = QZPLAT::Utf8ToWide(QZ_DUMPER_PROGRAM);
        if (wstrDumper.empty() ||
            GetFileAttributesW(wstrDumper.c_str()) == INVALID_FILE_ATTRIBUTES) {
            wstrDumper.clear();
        }
    }
    // The wide and the narrow path must both fit. Otherwise both are emptied, so the command text
    // and the real start can never disagree.
    if (!CopyFixed(wstrDumper, g_szwDumperPath, c_cchCrashText) ||
        !EncodeFixed(g_szwDumperPath, g_szDumperPath, sizeof g_szDumperPath)) {
        g_szwDumperPath[0] = L'\0';
        g_szDumperPath[0] = '\0';
    }
    QZPLAT::PrepareCrashHelperStart();
    // Turns handling back on if it had been switched off. A dumper still starts only after
    // SetDumperReady(true).
    SetCrashHandlingActive(true);
}

// --- Hook targets -------------------------------------------------------------

LONG WINAPI CrashVectoredHandler(PEXCEPTION_POINTERS pPointers) {
    // A vectored handler sees exceptions before the handlers in the frames do, so it must pass on
    // everything that the program may still handle itself.
    const DWORD dwCode = pPointers != nullptr && pPointers->ExceptionRecord != nullptr
                             ? pPointers->ExceptionRecord->ExceptionCode
                             : 0;
    if (dwCode == c_dwHeapCorruption) {
        // The result is ignored: after the dump the search for a handler goes on, because a
        // damaged heap is nothing to resume from.
        HandleCrashOnOwnThread(pPointers);
        return EXCEPTION_CONTINUE_SEARCH;
    }
    if (IsDiagnosticException(dwCode)) {
        HandleCrashOnOwnThread(pPointers);
        // A diagnostic exception only asks for a dump, so the thread continues where it was
        // raised.
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI CrashUnhandledExceptionFilter(PEXCEPTION_POINTERS pPointers) {
    // The result goes straight back to the system: 0 continues the search and -1 continues
    // execution.
    return HandleCrashOnOwnThread(pPointers);
}

void CrashTerminateHandler() {
    RevertedImpersonation reverted;
    RaiseAbnormalTermination();
}

int CrashNewHandler(size_t nSize) {
    RevertedImpersonation reverted;
    // A nonzero result makes the allocation try again; when waiting is pointless the call does not
    // return.
    return WaitForMemory(nSize);
}

void PurecallHook() {
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, c_szwHookTraceModule, L"purecall_hook\n\n");
    QZSTD_FlushTraceAndCrash();
}

void InvalidParameterHook(const wchar_t* szwExpression, const wchar_t* szwFunction,
                          const wchar_t* szwFile, unsigned int nLine, uintptr_t nReserved) {
    QZSTDTRC::Trace(
        QZSTDTRC::c_nLevelSummary, c_szwHookTraceModule,
        L"Invalid_parameter_hook, expression: %ls, function:%ls, file: %ls, line: %u\n\n",
        szwExpression, szwFunction, szwFile, nLine);
    QZSTD_FlushTraceAndCrash();
}

// --- The crash path -------------------------------------------------------------

LONG HandleCrashOnOwnThread(PEXCEPTION_POINTERS pPointers) {
    if (!g_bCrashHandlingActive.load()) return EXCEPTION_CONTINUE_SEARCH;
    RevertedImpersonation reverted;
    // Takes pages straight from the system, because the heap may be damaged or locked by the
    // faulting thread. The pages arrive zeroed, so unset handles are null in the clean-up below.
    auto* pContext = static_cast<CrashContext*>(
        VirtualAlloc(nullptr, sizeof(CrashContext), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (pContext == nullptr) return EXCEPTION_CONTINUE_SEARCH;
    pContext->dwThreadId = GetCurrentThreadId();
    pContext->pPointers = pPointers;
    pContext->nResult = 0;
    // A stack overflow needs no thread of its own here: the fault handler
    // already runs on the thread's alternate signal stack, and no thread
    // may be started from a signal handler.  A fault inside the crash path
    // ends the process with exit code 3 (the layer's re-entry guard).
    if (g_bDumperReady.load()) RunCrashDumper(pContext);
    if (pContext->processInfo.hThread != nullptr) CloseHandle(pContext->processInfo.hThread);
    if (pContext->processInfo.hProcess != nullptr) CloseHandle(pContext->processInfo.hProcess);
    // The result is copied out first, since the context is gone after the next call.
    const LONG nResult = pContext->nResult;
    VirtualFree(pContext, 0, MEM_RELEASE);
    return nResult;
}

void FormatDumpReason(DWORD dwCode, wchar_t* szwReason, size_t cchReason) {
    switch (dwCode) {
        case c_dwAbnormalTermination:
            QZPLAT::WFormatBuffer(szwReason, cchReason, L"abnormal");
            break;
        case c_dwOutOfMemory:
            QZPLAT::WFormatBuffer(szwReason, cchReason, L"nomemory");
            break;
        case c_dwDiagnostic:
            QZPLAT::WFormatBuffer(szwReason, cchReason, L"diag");
            break;
        case c_dwDiagnosticComponent:
            QZPLAT::WFormatBuffer(szwReason, cchReason, L"ubo");
            break;
        default:
            // The longest text is ten characters, as in 0xC0000005, and fits the caller's 16. With
            // the module tag "app" the file becomes 0xC0000005app.dmp.
            QZPLAT::WFormatBuffer(szwReason, cchReason, L"0x%X", dwCode);
            break;
    }
}

bool FormatDumperCall(CrashContext* pContext) {
    size_t cchPath = 0;
    if (pContext->pPointers == nullptr || pContext->pPointers->ExceptionRecord == nullptr) {
        cchPath = QZPLAT::WFormatBuffer(pContext->szwDumpPath, c_cchCrashText, L"%s%s.dmp",
                                        g_szwDumpFolder, ModuleTagOrDefault());
    } else {
        wchar_t szwReason[16];
        FormatDumpReason(ExceptionCodeOf(pContext), szwReason, 16);
        cchPath = QZPLAT::WFormatBuffer(pContext->szwDumpPath, c_cchCrashText, L"%s%s%s.dmp",
                                        g_szwDumpFolder, szwReason, ModuleTagOrDefault());
    }
    // A cut path would name another file: no dump then.
    if (cchPath >= c_cchCrashText) return false;
    return EncodeFixed(pContext->szwDumpPath, pContext->szDumpPathUtf8,
                       sizeof pContext->szDumpPathUtf8);
}

void RunCrashDumper(CrashContext* pContext) {
    pContext->nResult = 0;
    // Asks again although HandleCrashOnOwnThread did so, because another thread may have switched
    // handling off since. In that case only the dump is skipped; the report below still follows.
    if (g_bCrashHandlingActive.load()) {
        CUserDumpCS& cs = GetUserDumpCS();
        cs.AddRef();
        // One thread at a time runs a dumper; another crashing thread waits here until the first
        // has finished.
        cs.Enter();
        if (FormatDumperCall(pContext)) {
            // The dumper gets the thread and the address of the exception pointers as decimal
            // numbers: thread 1234 with pointers at 0x1000 gives 1234*4096.
            const unsigned long long nPointers = reinterpret_cast<uintptr_t>(pContext->pPointers);
            StartDumperProcess(pContext, L"\"%s\" %u*%llu \"%s\" %hs -proj \"TRV\"",
                               g_szwDumperPath, pContext->dwThreadId, nPointers,
                               pContext->szwDumpPath,
                               g_bMessageBoxes.load() ? g_szMessageBoxArg : "");
        }
        cs.Leave();
        cs.Release();
    }
    if (static_cast<int32_t>(g_dwVersionWord) < 0) return;
    if (IsDebuggerPresent()) {
        // Under a debugger the fault is resumed and neither reported nor ended, which leaves the
        // process to the debugger.
        pContext->nResult = -1;
        return;
    }
    if (ReportCrash(pContext) == c_nReportTerminate) TerminateAfterCrash();
    // Reached only for diagnostic exceptions, since every other code ended the process on the line
    // above.
    pContext->nResult = -1;
}

bool StartDumperProcess(CrashContext* pContext, const wchar_t* szwFormat, ...) {
    va_list args;
    va_start(args, szwFormat);
    size_t cchLine = QZPLAT::WFormatBufferV(pContext->szwText, c_cchCrashText, szwFormat, args);
    va_end(args);
    // The returned length can exceed the buffer when the text was cut. Limiting it keeps the later
    // append inside the buffer.
    if (cchLine >= c_cchCrashText) cchLine = c_cchCrashText - 1;
    const size_t cchPrefix = std::wcslen(g_szwStressPrefix);
    // The 9 counts the fixed characters of the appended part: two blanks, the five of --stp and
    // two quotes. A prefix "ab" thus needs 11 places, and the strict comparison leaves one for the
    // terminator. The same flag decides the argument vector, so text and vector agree.
    const bool bStp = cchPrefix != 0 && cchLine + cchPrefix + 9 < c_cchCrashText;
    if (bStp) {
        QZPLAT::WFormatBuffer(pContext->szwText + cchLine, c_cchCrashText - cchLine,
                              L" --stp \"%s\"", g_szwStressPrefix);
    }
    // An empty narrow path means that start-up found no usable dumper. The command text has been
    // built by then, but nothing is started.
    if (g_szDumperPath[0] == '\0') return false;

    // The same parts as an argument vector, so no value can add arguments.
    // The digits are written here: the C library's formatter may lock.
    char* pOut = pContext->szThreadAndPointers;
    char* const pEnd = pOut + sizeof pContext->szThreadAndPointers - 1;
    auto PutNumber = [&](unsigned long long n) {
        // A 64-bit number has at most 20 decimal digits, so 24 places are enough.
        char achDigits[24];
        size_t nDigits = 0;
        // The digits come out lowest first and are then written in reverse: 123 is collected as 3,
        // 2, 1. Testing at the end of the loop gives 0 its one digit.
        do {
            achDigits[nDigits++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        while (nDigits > 0 && pOut < pEnd) *pOut++ = achDigits[--nDigits];
    };
    PutNumber(pContext->dwThreadId);
    *pOut++ = '*';
    PutNumber(reinterpret_cast<uintptr_t>(pContext->pPointers));
    *pOut = '\0';
    size_t nArg = 0;
    char** argv = pContext->apszArgv;
    // The order follows the command text built by RunCrashDumper. The first entry is the program
    // itself, and the dumper reads the others by their place or option name.
    argv[nArg++] = g_szDumperPath;
    argv[nArg++] = pContext->szThreadAndPointers;
    argv[nArg++] = pContext->szDumpPathUtf8;
    if (g_bMessageBoxes.load()) argv[nArg++] = g_szMessageBoxArg;
    argv[nArg++] = g_szProjArg;
    argv[nArg++] = g_szProjValue;
    if (bStp) {
        argv[nArg++] = g_szStpArg;
        argv[nArg++] = g_szStressPrefix;
    }
    // The vector has no count, so this null marks its end.
    argv[nArg] = nullptr;

    GetStartupInfoW(&pContext->startupInfo);
    pContext->startupInfo.dwFlags = 0;
    pContext->startupInfo.lpDesktop = nullptr;
    if (!QZPLAT::StartCrashHelper(g_szDumperPath, argv, &pContext->processInfo.dwProcessId)) {
        return false;
    }
    // The faulting thread stays here while the dumper works, which keeps the exception pointers
    // valid for it, up to the time limit. The outcome of the wait is ignored: true means that the
    // dumper was started, not that a dump exists.
    QZPLAT::WaitCrashHelper(pContext->processInfo.dwProcessId, c_dwDumperWaitMs, nullptr);
    return true;
}

int ReportCrash(CrashContext* pContext) {
    const DWORD dwCode = ExceptionCodeOf(pContext);
    const bool bDiagnostic = IsDiagnosticException(dwCode);
    const EXCEPTION_RECORD* pRecord =
        pContext->pPointers != nullptr ? pContext->pPointers->ExceptionRecord : nullptr;
    const unsigned long long nAddress =
        pRecord != nullptr ? reinterpret_cast<uintptr_t>(pRecord->ExceptionAddress) : 0;
    // An access violation carries two parameters, the kind of access and the address touched. Kind
    // 0 is reported as a read and any other kind as a write.
    if (pRecord != nullptr && dwCode == c_dwAccessViolation && pRecord->NumberParameters == 2) {
        QZPLAT::WFormatBuffer(
            pContext->szwText, c_cchCrashText,
            L"Exception access violation occurred at address 0x%08llX on thread 0x%08X in "
            L"process %u (%ls) while accessing address 0x%08llX for %hs",
            nAddress, pContext->dwThreadId, GetCurrentProcessId(), ModuleTagOrDefault(),
            static_cast<unsigned long long>(pRecord->ExceptionInformation[1]),
            pRecord->ExceptionInformation[0] == 0 ? "read" : "write");
    } else {
        // Overwrites the command text in the same buffer, which is no longer needed once the
        // dumper has been started and waited for.
        QZPLAT::WFormatBuffer(pContext->szwText, c_cchCrashText,
                              L"Unhandled exception 0x%X (%hs) occurred at address 0x%08llX on "
                              L"thread 0x%08X in process %u (%ls)",
                              dwCode, ExceptionName(dwCode), nAddress, pContext->dwThreadId,
                              GetCurrentProcessId(), ModuleTagOrDefault());
    }
    const wchar_t* szwSource = g_szwEventSource.load();
    const DWORD dwEventId = g_dwEventId.load();
    // Without both a source and an event number nothing is logged, but the return value still
    // decides what happens to the process.
    if (szwSource != nullptr && dwEventId != 0) {
        HANDLE hLog = OpenEventLogW(nullptr, szwSource);
        if (hLog != nullptr) {
            LPCWSTR aszwStrings[1] = {pContext->szwText};
            ReportEventW(hLog, bDiagnostic ? EVENTLOG_WARNING_TYPE : EVENTLOG_ERROR_TYPE, 0,
                         dwEventId, nullptr, 1, 0, aszwStrings, nullptr);
            CloseEventLog(hLog);
        }
    }
    return bDiagnostic ? c_nReportContinue : c_nReportTerminate;
}

bool IsDiagnosticException(DWORD dwCode) {
    if (dwCode != c_dwDiagnostic && dwCode != c_dwDiagnosticComponent) return false;
    const char* szUnitTest = std::getenv("QZNU_UNIT_TEST");
    const char* szUseGroups = std::getenv("QZVY_USE_GROUPS");
    // Both variables must be exactly "1" to make the two diagnostic codes ordinary. They then pass
    // through the vectored handler, and if nothing handles them they end the process like any
    // other fault.
    const bool bOrdinary = szUnitTest != nullptr && std::strcmp(szUnitTest, "1") == 0 &&
                           szUseGroups != nullptr && std::strcmp(szUseGroups, "1") == 0;
    return !bOrdinary;
}

const char* ExceptionName(DWORD dwCode) {
    struct Name {
        DWORD dwCode;
        const char* szName;
    };
    // A constant table needs no set-up at run time, so it can be searched after a fault. Codes
    // that are not listed give "?", and the report still shows their number.
    static constexpr Name c_aNames[] = {
        {0x80000001, "EXCEPTION_GUARD_PAGE"},
        {0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT"},
        {0x80000003, "EXCEPTION_BREAKPOINT"},
        {0x80000004, "EXCEPTION_SINGLE_STEP"},
        {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
        {0xC0000006, "EXCEPTION_IN_PAGE_ERROR"},
        {0xC0000008, "EXCEPTION_INVALID_HANDLE"},
        {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
        {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
        {0xC0000026, "EXCEPTION_INVALID_DISPOSITION"},
        {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
        {0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND"},
        {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
        {0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT"},
        {0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION"},
        {0xC0000091, "EXCEPTION_FLT_OVERFLOW"},
        {0xC0000092, "EXCEPTION_FLT_STACK_CHECK"},
        {0xC0000093, "EXCEPTION_FLT_UNDERFLOW"},
        {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
        {0xC0000095, "EXCEPTION_INT_OVERFLOW"},
        {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION"},
        {0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
    };
    for (const Name& name : c_aNames) {
        if (name.dwCode == dwCode) return name.szName;
    }
    return "?";
}

void TerminateAfterCrash() {
    // With a debugger attached the process stops here first, while its state can still be
    // inspected.
    if (IsDebuggerPresent()) QZSTD_FatalTrap();
    TerminateProcess(GetCurrentProcess(), c_uCrashExitCode);
    // Used if the call above returns. _Exit skips exit handlers and static destructors, which
    // could hang or fault again after a crash.
    _Exit(static_cast<int>(c_uCrashExitCode));
}

void RaiseAbnormalTermination() {
    // The separate code is what names the dump "abnormal", where RaiseOutOfMemory leads to
    // "nomemory".
    RaiseFatal(c_dwAbnormalTermination, L"Fatal error: the application will be terminated now");
}

void RaiseOutOfMemory() {
    RaiseFatal(c_dwOutOfMemory, L"Bad allocation: the application will be terminated now");
}

// --- Out-of-memory wait -----------------------------------------------------------

int WaitForMemory(size_t nSize) {
    MEMORYSTATUSEX status = {};
    // The system call fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    if constexpr (sizeof(void*) == 4) {
        if (nSize > c_cbMaxRequest32) RaiseOutOfMemory();
        if (!GlobalMemoryStatusEx(&status) || nSize > status.ullAvailVirtual ||
            nSize > status.ullTotalPageFile ||
            status.ullTotalVirtual - status.ullAvailVirtual > c_cbMaxUsed32) {
            RaiseOutOfMemory();
        }
        for (int i = 0; i < c_nMemoryTries32; ++i) {
            Sleep(c_dwMemoryWaitMs);
            // Succeeds once at least 4 GiB can be committed, or more than the request needs. The
            // constant is widened before the shift, which would not fit 32 bits.
            if (GlobalMemoryStatusEx(&status) &&
                (status.ullAvailPageFile >= (DWORDLONG{1} << 32) ||
                 status.ullAvailPageFile > nSize)) {
                return 1;
            }
        }
        RaiseOutOfMemory();
    } else {
        // A request the address-space limit or the commit limit can never
        // grant ends at once; any other gets one wait, and a second failure
        // of the same size ends too, so no allocation retries for ever.
        if (!GlobalMemoryStatusEx(&status) || nSize > status.ullTotalVirtual ||
            nSize > status.ullTotalPageFile) {
            RaiseOutOfMemory();
        }
        // The exchange stores this size and returns the previous one. A first failure for 4096
        // bytes waits and retries; a second in a row finds 4096 and ends the process. A failure of
        // another size in between starts over, and the stored size is shared by all threads.
        if (g_nLastMemoryWait.exchange(nSize) == nSize) RaiseOutOfMemory();
        Sleep(c_dwMemoryWaitMs);
        return 1;
    }
}

}  // namespace QZDUMPER
