// The framework's fatal stops: the end of the process where an invariant is
// broken (a damaged guard word, a lock that must exist, a handle that cannot
// be closed, an exception where none may pass).  A fatal stop never unwinds.
// Safe to call from any thread.
#pragma once

// The crash-handler slot: when set, QZSTD_FatalCrash calls it before the
// fatal stop (the crash handler writes a dump and ends the process itself).
// Written on the main thread before and after the work; read by whatever
// thread stops fatally.
extern void (*g_pfnCrashHandler)();

// A breakpoint, seen by a debugger or by the crash handling while it is
// active; otherwise it returns at once.
void QZSTD_DebugBreak() noexcept;
// Ends the process with exit code 1.
[[noreturn]] void QZSTD_TerminateSelf() noexcept;
// The fatal stop: QZSTD_DebugBreak, then QZSTD_TerminateSelf.
[[noreturn]] void QZSTD_FatalTrap() noexcept;
// Runs the crash handler when one is set, then QZSTD_FatalTrap.
[[noreturn]] void QZSTD_FatalCrash() noexcept;
// Flushes the trace outputs, then QZSTD_FatalCrash: for broken invariants
// that should leave a complete trace behind.
[[noreturn]] void QZSTD_FlushTraceAndCrash() noexcept;
