// Signal helpers shared inside kernel32 (console.cpp, fault.cpp).
#pragma once

namespace QZPLAT {

// Ends the process the way the signal's default action does: the default
// action is restored, the signal unblocked and raised.  Safe in signal
// context.  Returns only if the default action does not end the process.
void RaiseWithDefaultAction(int sig);

}  // namespace QZPLAT
