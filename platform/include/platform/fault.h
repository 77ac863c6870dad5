// Extensions of the layer for the crash path: raising an exception inside a
// guard with its own filter, starting and waiting for a helper program
// (the dumper) from a crashed process, and the state of the fault
// handlers.  Everything marked async-signal-safe allocates nothing and
// takes no lock that a crashed heap could hold.
#pragma once

#include "win/crt.h"

namespace QZPLAT {

// RaiseException inside a guard whose filter is pfnGuard (null: none):
// the vectored chain, then pfnGuard, then the unhandled-exception filter.
// Returns EXCEPTION_CONTINUE_EXECUTION when a handler continued and
// EXCEPTION_EXECUTE_HANDLER when pfnGuard chose its handler, which the
// caller then runs.  An exception nothing handles ends the process as
// abort() does.  Async-signal-safe.
LONG RaiseExceptionGuarded(DWORD dwCode, DWORD dwFlags, DWORD nArgs, const ULONG_PTR* pArgs,
                           PTOP_LEVEL_EXCEPTION_FILTER pfnGuard);

// True while the fault handlers are installed (a filter or a vectored
// handler is set).
bool FaultHandlersInstalled();

// Prepares what StartCrashHelper needs (standard streams on /dev/null), so
// that the start itself allocates nothing.  Not async-signal-safe; call it
// once before any crash may need a helper.  Safe to call again.
void PrepareCrashHelperStart();

// Starts szPath with argv (null-terminated, argv[0] the program) and the
// process's environment: posix_spawn, never fork, with an empty signal
// mask, every signal at its default action and the standard streams on
// /dev/null, and allows the new process to trace this one.  *pdwProcessId
// receives its id.  False when it cannot start.  Async-signal-safe once
// PrepareCrashHelperStart has run (before that the streams are inherited).
bool StartCrashHelper(const char* szPath, char* const* argv, DWORD* pdwProcessId);

// Waits up to dwMilliseconds (INFINITE: no limit) for the helper to end.
// On time-out it is killed (SIGKILL) and reaped.  Returns true when it ended
// by itself, with its exit code, or 128 + the signal, in *pnStatus (may be
// null).  The wait is one poll on a process descriptor, so a test shortens
// the limit through g_sys.poll.  Async-signal-safe.
bool WaitCrashHelper(DWORD dwProcessId, DWORD dwMilliseconds, int* pnStatus);

}  // namespace QZPLAT
