// Console control events of the platform layer.
//
// Events come from signals: SIGINT is CTRL_C_EVENT, SIGQUIT CTRL_BREAK_EVENT,
// SIGHUP CTRL_CLOSE_EVENT and a SIGTERM sent by another process
// CTRL_SHUTDOWN_EVENT.  The handlers run on the layer's console-control
// thread, never in signal context, the one registered last first, until
// one returns TRUE.  When none returns TRUE (or none is registered any
// more) the process ends as the signal's default action ends it.  The
// signals are taken over when the first handler is registered; before that
// they keep their default action.
#pragma once

#include "win/base.h"

#define CTRL_C_EVENT 0u
#define CTRL_BREAK_EVENT 1u
#define CTRL_CLOSE_EVENT 2u
#define CTRL_LOGOFF_EVENT 5u
#define CTRL_SHUTDOWN_EVENT 6u

typedef BOOL(WINAPI* PHANDLER_ROUTINE)(DWORD CtrlType);

extern "C" {

// Adds (bAdd TRUE) or removes a handler.  A handler may be registered more
// than once; each removal takes one registration away.  Removing a handler
// that is not registered, or a null handler, is FALSE with last error 87;
// FALSE with the last error also when the console-control thread or the
// signal set-up cannot be made.  A removal first waits until the events
// received before it have been dispatched (unless a handler removes one), so
// a handler must not wait for a thread that removes one.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL bAdd);

}  // extern "C"
