// The notifier's entry point and the process-wide hooks it installs around
// the work.
#pragma once

#include <windows.h>

#include "std/base/guardbuf.h"

// Removes the current folder from the library search.  Run by the program's
// first static initialiser; missing exports are skipped silently.
void HardenDllSearchPath();

// The process entry: ignores its arguments (it splits GetCommandLineW
// itself), sets the process up, runs RunNotifier inside a catch-all and
// returns its result, 0 on every normal path, as the exit code.  A
// stress-test suffix that is not accepted ends start-up with a message on
// standard error and exit code 1.
int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd);

// Fixes the stress-test suffix from ppwszArgv or the environment; "nostp"
// stands for none and forbids a suffix from the marker file.  A suffix that
// is not accepted ends the process with a message on standard error and
// exit code 1.
void ChooseLlSuffix(wchar_t** ppwszArgv);

// Prepares the crash handling (dump folder, dumper, the handling-active and
// dumper-ready flags raised), switches crash message boxes off, sets the
// crash event source "ternavo" with event id 3 and makes the crash handler
// the fatal stops' handler.
void PrepareCrashHandling();
// Lowers the handling-active and dumper-ready flags: a crash after this is
// neither dumped nor reported.
void EndCrashHandling();

// The handler of SIGABRT and SIGTERM raised by the process itself: the
// fatal crash path.  Never returns.
[[noreturn]] void AbortSignalHandler(int nSignal);

// The failure hooks of the work, installed in their fixed order and restored
// afterwards.  Main thread only.
class ProcessHooks {
public:
    // Installs the terminate handler, the invalid-parameter, pure-call and
    // new handlers (new mode 1), the unhandled-exception filter, a
    // first-in-chain vectored handler, SIGABRT and SIGTERM handlers, error
    // output to standard error and no abort message; the previous values
    // are saved.
    void Install();
    // Puts back the saved new mode, new handler, pure-call and
    // invalid-parameter handlers, removes the vectored handler and puts the
    // saved unhandled-exception filter back when there was one.  The
    // terminate and signal handlers, the error mode and the abort behaviour
    // stay.
    void Restore();

private:
    _invalid_parameter_handler m_pfnPrevInvalidParameter = nullptr;
    _purecall_handler m_pfnPrevPurecall = nullptr;
    LPTOP_LEVEL_EXCEPTION_FILTER m_pfnPrevFilter = nullptr;
    PVOID m_hVectoredHandler = nullptr;
    _PNH m_pfnPrevNewHandler = nullptr;
    int m_nPrevNewMode = 0;
};

// The guarded buffers the stored command line points into; they must
// outlive the work.
struct CommandLineBuffers {
    GuardedMemBuffer<wchar_t*> bufArgs;
    GuardedMemBuffer<wchar_t> bufChars;
};

// Everything the entry point does before the work: locale, command line,
// error mode, stress-test suffix, crash handling and the hooks.
void StartProcess(CommandLineBuffers& buffers, ProcessHooks& hooks);
// Everything after it: crash handling off, hooks restored, the command-line
// buffers freed (a damaged guard is a fatal stop).
void FinishProcess(CommandLineBuffers& buffers, ProcessHooks& hooks);
