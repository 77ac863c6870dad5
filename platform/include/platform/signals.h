// The run-time signal slots of the layer.  The console events
// (SetConsoleCtrlHandler) and the run-time `signal` (qzcrt_signal) share
// the dispositions of SIGTERM, so one module owns both.
#pragma once

namespace QZPLAT {

typedef void (*SignalHandler)(int);

// Stores the run-time handler of a Linux signal (a function, SIG_DFL or
// SIG_IGN) and returns the previous one; SIG_ERR with errno EINVAL for a
// number outside 1..NSIG-1.  For SIGABRT and SIGTERM the handler runs, in
// signal context, when the process raises the signal itself; the slot is
// reset to SIG_DFL before the call.  For other signals it is stored only.
SignalHandler SetRunTimeSignalHandler(int sig, SignalHandler handler);

}  // namespace QZPLAT
