// What the process hook slots of kernel32 hold, for the layer's fault
// dispatcher and for tests.  The slots themselves are set through
// SetUnhandledExceptionFilter and Add/RemoveVectoredExceptionHandler
// (win/crt.h).
#pragma once

#include <cstddef>

#include "win/crt.h"

namespace QZPLAT {

// The filter stored last (null when none).
LPTOP_LEVEL_EXCEPTION_FILTER CurrentUnhandledExceptionFilter();

// Copies up to nMax vectored handlers in calling order (front of the chain
// first) and returns how many there are in all.  Async-signal-safe.
size_t CurrentVectoredExceptionHandlers(PVECTORED_EXCEPTION_HANDLER* pHandlers, size_t nMax);

}  // namespace QZPLAT
