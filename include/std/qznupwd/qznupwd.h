// The framework's crypto module (trace and error module "QZNUPWD"): the
// error tracing of OpenSSL calls.
#pragma once

#include <cstdint>

namespace QZNUPWD {

// Drains OpenSSL's error queue of the calling thread into the trace (level
// 4, module "QZNUPWD"), one statement per error with nLine, the caller's
// source line.  Never throws; the queue is empty afterwards.
void TraceOpenSslErrors(uint32_t nLine) noexcept;

}  // namespace QZNUPWD
