// Thread extensions of the platform layer: alternate signal stacks, and the
// switches that decide whether DebugBreak raises SIGTRAP.
#pragma once

namespace QZPLAT {

// Gives the calling thread an alternate signal stack unless it already has
// one, so that a fault handler installed with SA_ONSTACK can run after a
// stack overflow.  Every thread of CreateThread gets one (freed when it
// ends); the main thread gets one from a start-up initialiser of the layer.
// Returns false when no stack could be set up.  Not async-signal-safe.
bool EnsureAltSignalStack();

// The crash hooks are active while the layer's fault handlers are installed
// with a filter or vectored handler set through the layer; the crash
// handling sets this.  While active, DebugBreak raises SIGTRAP so the crash
// path sees it.  Returns the previous value.  Async-signal-safe.
bool SetCrashHooksActive(bool bActive);
// Marks the calling thread as running inside the fault dispatcher, where a
// DebugBreak must not re-enter it.  Returns the previous value.
// Async-signal-safe.
bool SetThreadInFaultDispatcher(bool bInside);

}  // namespace QZPLAT
