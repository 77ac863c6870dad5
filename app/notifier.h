// The notifier's work: the framework up in counted order, the application
// services, the notification, and everything down again in reverse order.
#pragma once

#include <windows.h>

#include <cstdint>

// The whole work; 0 whenever it returns.  An exception from the application
// services or the notification first deinitialises the params module and
// the framework, then goes on to the caller.
int32_t RunNotifier();

// When MORVENTA_SHOW of the environment snapshot is exactly "WDS_STOP", and
// no other instance of the logon session holds the notification mutex,
// shows the message box and returns when it is closed.
void ShowSessionStopNotification();

// Deinitialises the params module and the framework when it is destroyed
// while an exception unwinds through it.
class FrameworkInitGuard {
public:
    FrameworkInitGuard() = default;
    ~FrameworkInitGuard();
    FrameworkInitGuard(const FrameworkInitGuard&) = delete;
    FrameworkInitGuard& operator=(const FrameworkInitGuard&) = delete;
};

namespace QZINITMAIN {

// Starts the application-level services; after QZSTD_Initialize and
// QZPAR_Initialize.
void InitMain_Init();
// Stops them; before QZPAR_Deinitialize.
void InitMain_Deinit();
// The console control handler: Ctrl-C, Ctrl-Break, close, logoff and
// shutdown raise the framework's shutdown flag and signal the shutdown event
// (TRUE: the event is handled, the process goes on); every other type is
// FALSE.
BOOL WINAPI MyHandlerRoutine(DWORD dwCtrlType);

}  // namespace QZINITMAIN
