// Links between the hook slots (hooks.cpp) and the fault handlers
// (fault.cpp) inside kernel32.
#pragma once

namespace QZPLAT {

// True when a filter or at least one vectored handler is set.
// Async-signal-safe.
bool AnyExceptionHookSet();

// Installs the fault handlers when a slot is set and none are installed,
// and puts the previous actions back when both slots are empty.  Called by
// every change of a slot; never in signal context.
void UpdateFaultHandlers();

}  // namespace QZPLAT
