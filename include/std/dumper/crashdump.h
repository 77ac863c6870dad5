// Crash handling with dumps: the targets of the process hooks the entry
// point installs, and the crash path behind them.  A crash (a fault, a
// terminate, a fatal stop, a failed allocation, a pure virtual call, an
// abort) writes a dump through the dumper program "qzdumper", reports one
// event to the event log and ends the process with exit code 3.  The
// diagnostic codes write a dump and let the process go on.
//
// After a fault nothing on the crash path allocates: the paths, the
// dumper's arguments and the report text are formatted into a context of
// fresh pages, and the event goes through the layer's allocation-free
// event log.  The dumper is waited for at most c_dwDumperWaitMs; a dumper
// that is missing, fails or hangs leaves no dump, and the report and exit
// code 3 follow all the same.
#pragma once

#include <windows.h>

#include <cstdint>

#include "std/thr/critsec.h"

namespace QZDUMPER {

constexpr DWORD c_dwAbnormalTermination = 0xEBADC0DE;
constexpr DWORD c_dwOutOfMemory = 0xEEEDF00D;
constexpr DWORD c_dwDiagnostic = 0x22849FDF;
constexpr DWORD c_dwDiagnosticComponent = 0x42849FD0;
constexpr DWORD c_dwHeapCorruption = 0xC0000374;
constexpr DWORD c_dwAccessViolation = 0xC0000005;
constexpr DWORD c_dwStackOverflow = 0xC00000FD;
// Exit code of a process ended by a crash.
constexpr UINT c_uCrashExitCode = 3;
// The longest wait for the dumper.
constexpr DWORD c_dwDumperWaitMs = 120 * 1000;
// Text buffers of the crash context, in units, terminator included.
constexpr size_t c_cchCrashText = 521;
// The stress prefix is cut to this many UTF-16 units.
constexpr size_t c_cchMaxStressPrefix = 99;

// The crash module's lock: guards InitCrashDumper and the start of the
// dumper.  AddRef and Release do nothing (the one object lives for the
// whole process).
class CUserDumpCS : public QZSTD::CriticalSection, protected QZSTD::CcLockCnt {
public:
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    void Enter() override { EnterCriticalSection(&m_cs); }
    void Leave() override { LeaveCriticalSection(&m_cs); }
};
CUserDumpCS& GetUserDumpCS();

// One handled crash, on committed pages of its own (never the heap),
// zeroed.
struct CrashContext {
    wchar_t szwDumpPath[c_cchCrashText];
    // The dumper's command line, later the report text.
    wchar_t szwText[c_cchCrashText];
    STARTUPINFOW startupInfo;
    PROCESS_INFORMATION processInfo;
    EXCEPTION_POINTERS* pPointers;
    DWORD dwThreadId;
    // 0, or -1 when execution may go on at the faulting point.
    int32_t nResult;
    // The dumper's arguments, built from the same parts as the command
    // line.
    char szThreadAndPointers[48];
    char szDumpPathUtf8[c_cchCrashText * 4];
    char* apszArgv[12];
};

// --- Settings (written on the main thread around the work) -----------------
void SetDumperReady(bool bReady);
void SetCrashHandlingActive(bool bActive);
bool IsCrashHandlingActive();
void SetCrashMessageBoxes(bool bOn);
// szwSource must stay valid (a literal); null for none.
void SetCrashEventSource(const wchar_t* szwSource);
void SetCrashEventId(DWORD dwEventId);

// Fixes the stress prefix (the suffix of the command line or environment,
// "nostp" kept, cut to 99 UTF-16 units), the module tag (the executable's
// name without extension, only 0-9, A-Z and a-z, at most 255), the dump
// folder ("~dumps", "_" and the prefix when there is one, beside the
// executable) and the dumper (qzdumper beside the executable, else at the
// installed path, else none), then raises the crash-handling-active flag.
// The caller holds GetUserDumpCS().  A missing stored command line is a
// fatal stop.
void InitCrashDumper();

// What InitCrashDumper fixed, for the entry point's tests.
const wchar_t* GetDumpFolder();
const wchar_t* GetDumperPath();
const wchar_t* GetModuleTag();
const wchar_t* GetStressPrefix();

// --- Hook targets -----------------------------------------------------------
// The first vectored handler: heap corruption is handled and the search goes
// on; a diagnostic code is handled and execution continues; anything else is
// left to the next handler.
LONG WINAPI CrashVectoredHandler(PEXCEPTION_POINTERS pPointers);
LONG WINAPI CrashUnhandledExceptionFilter(PEXCEPTION_POINTERS pPointers);
// The terminate handler and the crash-handler slot's target.
[[noreturn]] void CrashTerminateHandler();
// The new handler: 1 retries the allocation; otherwise the out-of-memory
// stop.
int CrashNewHandler(size_t nSize);
[[noreturn]] void PurecallHook();
[[noreturn]] void InvalidParameterHook(const wchar_t* szwExpression, const wchar_t* szwFunction,
                                       const wchar_t* szwFile, unsigned int nLine,
                                       uintptr_t nReserved);

// --- The crash path -----------------------------------------------------------
// The entry: a no-op (0) while crash handling is not active; otherwise a
// crash context, the dumper and the report when the dumper-ready flag is
// up.  Returns 0 (continue the search) or -1 (continue execution: a
// debugger is present or the code was diagnostic).  Runs on the crashing
// thread; a stack overflow runs on the thread's alternate signal stack.
// A fault inside ends the process with exit code 3.
LONG HandleCrashOnOwnThread(PEXCEPTION_POINTERS pPointers);
// Writes the dump, reports and ends the process, or sets the context's
// result to -1.
void RunCrashDumper(CrashContext* pContext);
// Formats the dump path and the command line into the context; false when
// the dump path does not fit (then no dumper is started).
bool FormatDumperCall(CrashContext* pContext);
// Prints the command line (szwFormat with the values) into the context's
// text, appends "--stp" and the prefix when they fit, starts the dumper with
// the argument vector of the same parts and waits for it.  False when there
// is no dumper or it cannot start.
bool StartDumperProcess(CrashContext* pContext, const wchar_t* szwFormat, ...);
// Writes the report text into the context and the event; 1 (terminate) or
// 5 (diagnostic: continue).
int ReportCrash(CrashContext* pContext);
bool IsDiagnosticException(DWORD dwCode);
// The report's name of an exception code ("?" when it has none).
const char* ExceptionName(DWORD dwCode);
// The dump name's reason: "abnormal", "nomemory", "diag", "ubo" or "0x" and
// the code in upper-case hexadecimal.
void FormatDumpReason(DWORD dwCode, wchar_t* szwReason, size_t cchReason);
// With a debugger present, a fatal stop; otherwise the end of the process
// with exit code 3.
[[noreturn]] void TerminateAfterCrash();
[[noreturn]] void RaiseAbnormalTermination();
[[noreturn]] void RaiseOutOfMemory();
// 1 when the allocation of nSize bytes may be tried again, else the
// out-of-memory stop.  64-bit: a size beyond the address-space limit
// (RLIMIT_AS) or the commit limit stops at once, and a second wait for the
// same size stops too.
int WaitForMemory(size_t nSize);

}  // namespace QZDUMPER
