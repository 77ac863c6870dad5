// The notifier's work and its application-level services.
#include "notifier.h"

#include <cwchar>
#include <exception>
#include <string>

#include "std/base/fatal.h"
#include "std/base/init.h"
#include "std/conf/dataroot.h"
#include "std/dumper/crashdump.h"
#include "std/par/params.h"
#include "std/rpt/busyhandler.h"
#include "std/rpt/defaultreporter.h"
#include "std/rpt/reporter.h"
#include "std/rpt/socketreporter.h"
#include "std/startup/startup.h"
#include "std/stress/suffix.h"
#include "std/strings/loadstrings.h"
#include "std/strings/localize.h"
#include "std/time/measurer.h"
#include "std/win32/environment.h"
#include "std/win32/osversion.h"

namespace {

const wchar_t c_szwShowVariable[] = L"MORVENTA_SHOW";
const wchar_t c_szwShowValue[] = L"WDS_STOP";
const wchar_t c_szwMutexName[] =
    L"Local\\MORVENTA_SHOW_STOP_WDS_d7214996-4c72-4355-93f5-ab8a25cd53b4";
const wchar_t c_szwCaption[] = L"Ternavo";
const wchar_t c_szwText[] = L"Current session is not shared anymore.";
const wchar_t c_szwEventSourceBase[] = L"ternavo";
const wchar_t c_szwTraceModule[] = L"QZINITMAIN";

}  // namespace

// On a normal exit no exception is in flight and this does nothing, since RunNotifier makes the
// same two calls itself; acting in both cases would deinitialise twice.
FrameworkInitGuard::~FrameworkInitGuard() {
    if (std::uncaught_exceptions() > 0) {
        QZPAR_Deinitialize();
        QZSTD_Deinitialize();
    }
}

void ShowSessionStopNotification() {
    const wchar_t* szwValue = QZSTD_GetEnv(c_szwShowVariable);
    if (szwValue == nullptr || std::wcscmp(szwValue, c_szwShowValue) != 0) {
        // Leaving before CreateMutexW means that a run without the request creates no named
        // object.
        return;
    }
    // CreateMutexW sets the last error on success too (0, or 183 when the
    // mutex already existed), so the test below never sees a stale value;
    // clearing it first keeps that true whatever the layer does.
    SetLastError(ERROR_SUCCESS);
    const HANDLE hMutex = CreateMutexW(nullptr, TRUE, c_szwMutexName);
    if (hMutex == nullptr) {
        return;
    }
    // Existence of the name decides, not ownership. The first instance keeps its handle open while
    // MessageBoxW blocks, so a second one started meanwhile gets 183 and shows nothing; once the
    // last handle is closed the name is gone and a later run shows the box again. The error is
    // read before any other call can overwrite it.
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        const std::wstring wstrCaption = QZSTD::LocalizeString(c_szwCaption);
        const std::wstring wstrText = QZSTD::LocalizeString(c_szwText);
        MessageBoxW(nullptr, wstrText.c_str(), wstrCaption.c_str(), MB_OK | MB_ICONINFORMATION);
    }
    // Closing the handle ends the ownership.
    CloseHandle(hMutex);
}

int32_t RunNotifier() {
    QZSTD_Initialize();
    QZPAR_Initialize();
    {
        FrameworkInitGuard guard;
        {
            QZDBG::CDbgTimeMeasurer3<char> measurer(
                c_szwTraceModule, "QZINITMAIN::CInitMainUt_Init", QZSTDTRC::c_nLevelSummary);
            QZINITMAIN::InitMain_Init();
            // Installed once the services are up and removed below before they stop, so the
            // handler is registered only while they run.
            SetConsoleCtrlHandler(QZINITMAIN::MyHandlerRoutine, TRUE);
        }

        ShowSessionStopNotification();

        {
            QZDBG::CDbgTimeMeasurer3<char> measurer(
                c_szwTraceModule, "QZINITMAIN::CInitMainUt_Deinit", QZSTDTRC::c_nLevelSummary);
            SetConsoleCtrlHandler(QZINITMAIN::MyHandlerRoutine, FALSE);
            QZINITMAIN::InitMain_Deinit();
        }
    }
    // The normal path: the guard has gone without acting, and the modules go down in reverse order
    // of their start.
    QZPAR_Deinitialize();
    QZSTD_Deinitialize();
    return 0;
}

void QZINITMAIN::InitMain_Init() {
    QZDBG::CDbgTimeMeasurer3<char> measurer(c_szwTraceModule, "QZINITMAIN::InitMain_Init",
                                            QZSTDTRC::c_nLevelSummary);
    QZDUMPER::SetCrashEventSource(c_szwEventSourceBase);
    SetFileApisToANSI();
    // Must precede _wsetlocale, which then changes the locale of this thread only and not the
    // global one.
    _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
    _wsetlocale(LC_ALL, L"");
    QZSTD::LoadStrings();
    // Begins with "ternavo", so it is not empty whatever the postfix, as the check further down
    // demands.
    const std::wstring wstrEventSource = c_szwEventSourceBase + QZSTD::GetLlSuffixPostfix();
    QZSTD::SetupGlobalReporter(wstrEventSource.c_str());
    QZSTD::DefServerBusyHandlerImpl::Register();
    QZSTD_InitOsVersion();
    if (QZSTD_GetCommandLineArgv() == nullptr) {
        QZSTD_FatalTrap();
    }
    QZDUMPER::SetCrashMessageBoxes(false);
    QZSTD_LoadTrvMode();
    // The socket reporter wraps the event-log reporter and becomes global.
    QZSTD_CheckOrThrow(!wstrEventSource.empty(), "szwEventSource && *szwEventSource");
    QZGSR::SocketTarget target;
    QZGSR::ReadSocketTarget(target);
    // The current reporter is fetched as a constructor argument, before the new one takes its
    // place, so SetupGlobalReporter has to run earlier. InitMain_Deinit deletes the object made
    // here.
    QZSTD_SetGlobalReporter(
        new QZGSR::SocketReporter(wstrEventSource.c_str(), QZSTD_GetGlobalReporter(), target));
    QZGSR_Initialize();
}

// The socket reporter goes before the reporter it wraps. If the global reporter is not a
// SocketReporter, the dynamic_cast gives null and the delete does nothing.
void QZINITMAIN::InitMain_Deinit() {
    QZDBG::CDbgTimeMeasurer3<char> measurer(c_szwTraceModule, "QZINITMAIN::InitMain_Deinit",
                                            QZSTDTRC::c_nLevelSummary);
    QZSTD::ClearTranslations();
    QZSTD::DefServerBusyHandlerImpl::Unregister();
    // Deleting the socket reporter makes the reporter it wraps global again.
    delete dynamic_cast<QZGSR::SocketReporter*>(QZSTD_GetGlobalReporter());
    QZGSR_Deinitialize();
    QZSTD_SetGlobalReporter(nullptr);
    QZSTD::DeleteGlobalReporter();
}

BOOL WINAPI QZINITMAIN::MyHandlerRoutine(DWORD dwCtrlType) {
    QZDBG::CDbgTimeMeasurer3<char> measurer(c_szwTraceModule, "QZINITMAIN::MyHandlerRoutine",
                                            QZSTDTRC::c_nLevelSummary);
    switch (dwCtrlType) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            QZSTD_SetShutdownFlag();
            // TRUE keeps the default handler, which would end the process, from running.
            // ShowSessionStopNotification does not look at the flag, so an open box stays until
            // the user closes it.
            return TRUE;
        default:
            return FALSE;
    }
}
