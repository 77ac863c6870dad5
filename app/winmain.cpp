// The notifier's entry point: command line, stress-test suffix, failure
// hooks, and the work inside a catch-all.
#include "winmain.h"

#include <cstdio>
#include <cwchar>
#include <exception>

#include "cmdline.h"
#include "notifier.h"
#include "std/base/fatal.h"
#include "std/dumper/crashdump.h"
#include "std/err/error.h"
#include "std/stress/suffix.h"
#include "std/strings/conv.h"
#include "std/win32/environment.h"

namespace {

const UINT c_uErrorMode = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
const wchar_t c_szwCrashEventSource[] = L"ternavo";
const DWORD c_dwCrashEventId = 3;

// An export looked up by name, as the function type it has.
template <class Fn>
Fn* ProcAs(FARPROC pfn) {
    // The cast goes through void (*)(), the generic function type, to avoid a compiler warning
    // about mismatched signatures. Nothing checks Fn, so the caller must name the export's exact
    // signature and calling convention.
    return reinterpret_cast<Fn*>(reinterpret_cast<void (*)()>(pfn));
}

}  // namespace

// Runs before the crash hooks are installed, so a bad suffix is reported on stderr and the process
// terminated, with no exception leaving this function.
void ChooseLlSuffix(wchar_t** ppwszArgv) {
    std::wstring wstrSuffix;
    try {
        wstrSuffix = QZSTD::GetLlSuffixFromCommandLine(ppwszArgv);
    } catch (QZERR::Error* pError) {
        // The text is converted into its own buffer before Release, after which the error object
        // may no longer exist.
        const QZSTD::WideToAnsi szMessage(pError->GetMessageText());
        pError->Release();
        std::fprintf(stderr, "ternavo-notifier: %s\n", szMessage.Get());
        std::fflush(stderr);
        QZSTD_TerminateSelf();
    }
    // "nostp" is a keyword, not a suffix: "--stp nostp" selects the no-marker setting and then
    // stores an empty suffix. Other values are stored as given.
    if (wstrSuffix == L"nostp") {
        wstrSuffix.clear();
        QZSTD::SetNoMarkerLlSuffix();
    }
    QZSTD::SetLlSuffix(wstrSuffix.c_str());
}

// The exports are looked up at run time, so a system that lacks one skips that step and the
// program still loads.
void HardenDllSearchPath() {
    HMODULE hKernel32 = GetModuleHandleW(L"kernel32.dll");
    if (hKernel32 == nullptr) {
        return;
    }
    if (auto* pfnSetDefault =
            ProcAs<BOOL WINAPI(DWORD)>(GetProcAddress(hKernel32, "SetDefaultDllDirectories"))) {
        pfnSetDefault(0xE00);
    }
    if (auto* pfnSetDllDirectory =
            ProcAs<BOOL WINAPI(LPCWSTR)>(GetProcAddress(hKernel32, "SetDllDirectoryW"))) {
        pfnSetDllDirectory(L"");
    }
}

void AbortSignalHandler(int nSignal) { QZSTD_FatalCrash(); }

// The reference keeps the dump section alive while it is held, and the dumper is set up and marked
// ready inside it. Leave must come before Release.
void PrepareCrashHandling() {
    QZDUMPER::CUserDumpCS& cs = QZDUMPER::GetUserDumpCS();
    cs.AddRef();
    cs.Enter();
    // InitCrashDumper raises the handling-active flag itself; the
    // dumper-ready flag is what lets a crash during the work be dumped and
    // reported.
    QZDUMPER::InitCrashDumper();
    QZDUMPER::SetDumperReady(true);
    cs.Leave();
    cs.Release();
    QZDUMPER::SetCrashMessageBoxes(false);
    QZDUMPER::SetCrashEventSource(c_szwCrashEventSource);
    QZDUMPER::SetCrashEventId(c_dwCrashEventId);
    g_pfnCrashHandler = QZDUMPER::CrashTerminateHandler;
}

void EndCrashHandling() {
    QZDUMPER::SetCrashHandlingActive(false);
    QZDUMPER::SetDumperReady(false);
}

// Keeps the previous handlers and mode in the members that Restore reads, so it has to run before
// Restore.
void ProcessHooks::Install() {
    std::set_terminate(QZDUMPER::CrashTerminateHandler);
    m_pfnPrevInvalidParameter = _set_invalid_parameter_handler(QZDUMPER::InvalidParameterHook);
    m_pfnPrevPurecall = _set_purecall_handler(QZDUMPER::PurecallHook);
    m_pfnPrevFilter = SetUnhandledExceptionFilter(QZDUMPER::CrashUnhandledExceptionFilter);
    // The 1 puts this handler at the front of the vectored list, ahead of those already
    // registered.
    m_hVectoredHandler = AddVectoredExceptionHandler(1, QZDUMPER::CrashVectoredHandler);
    m_pfnPrevNewHandler = _set_new_handler(QZDUMPER::CrashNewHandler);
    // Mode 1 makes a failed malloc call the new handler too, as a failed operator new does.
    m_nPrevNewMode = _set_new_mode(1);
    qzcrt_signal(SIGABRT, AbortSignalHandler);
    qzcrt_signal(SIGTERM, AbortSignalHandler);
    _set_error_mode(_OUT_TO_STDERR);
    _set_abort_behavior(0, _WRITE_ABORT_MSG);
}

void ProcessHooks::Restore() {
    _set_new_mode(m_nPrevNewMode);
    _set_new_handler(m_pfnPrevNewHandler);
    _set_purecall_handler(m_pfnPrevPurecall);
    _set_invalid_parameter_handler(m_pfnPrevInvalidParameter);
    // Clearing the handle after removal keeps a second Restore from removing the same handler
    // twice.
    if (m_hVectoredHandler != nullptr) {
        RemoveVectoredExceptionHandler(m_hVectoredHandler);
        m_hVectoredHandler = nullptr;
    }
    if (m_pfnPrevFilter != nullptr) {
        SetUnhandledExceptionFilter(m_pfnPrevFilter);
        m_pfnPrevFilter = nullptr;
    }
}

void StartProcess(CommandLineBuffers& buffers, ProcessHooks& hooks) {
    _wsetlocale(LC_ALL, L"");

    const wchar_t* szwCmdLine = GetCommandLineW();
    size_t nPointers = 0;
    size_t nChars = 0;
    // With null outputs this pass only measures; the second call fills buffers of exactly the
    // sizes reported here.
    SplitCommandLine(szwCmdLine, nullptr, nullptr, &nPointers, &nChars);
    if (buffers.bufArgs.Allocate(nPointers) == nullptr ||
        buffers.bufChars.Allocate(nChars) == nullptr) {
        QZSTD_FatalTrap();
    }
    SplitCommandLine(szwCmdLine, buffers.bufArgs.GetData(), buffers.bufChars.GetData(), &nPointers,
                     &nChars);
    // The pointer count includes the closing null entry: "prog --stp x" needs 4 pointers and gives
    // an argument count of 3. The arrays belong to the caller's buffers, which stay allocated
    // until FinishProcess.
    QZSTD_SetCommandLine(static_cast<int32_t>(nPointers - 1), buffers.bufArgs.GetData());

    SetErrorMode(c_uErrorMode);
    SetFileApisToANSI();
    if (QZSTD_GetCommandLineArgv() == nullptr) {
        QZSTD_FatalTrap();
    }
    ChooseLlSuffix(QZSTD_GetCommandLineArgv());
    SetErrorMode(c_uErrorMode);

    PrepareCrashHandling();
    hooks.Install();
    if (QZSTD_GetCommandLineArgv() == nullptr) {
        QZSTD_FatalTrap();
    }
}

// Call only when the work is over: the crash flags go down first, then the hooks come off, and the
// argument buffers are freed last, ending the life of the argv strings.
void FinishProcess(CommandLineBuffers& buffers, ProcessHooks& hooks) {
    EndCrashHandling();
    hooks.Restore();
    buffers.bufArgs.Free();
    buffers.bufChars.Free();
}

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd) {
    CommandLineBuffers buffers;
    ProcessHooks hooks;
    StartProcess(buffers, hooks);
    int nResult = 0;
    try {
        nResult = RunNotifier();
    } catch (...) {
        // No exception from RunNotifier passes this point. StartProcess stands outside the try
        // block, so what it throws is not caught here.
        QZSTD_FatalTrap();
    }
    FinishProcess(buffers, hooks);
    return nResult;
}
