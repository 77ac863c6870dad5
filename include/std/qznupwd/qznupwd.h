// The framework's crypto module (trace and error module "QZNUPWD"): it
// prepares OpenSSL for the framework, makes OpenSSL draw its random numbers
// from the CryptoAPI provider instead of its own generator, registers the
// localisation templates of the password rule, and traces OpenSSL and
// Win32 errors.  Implemented in std/qznupwd/qznupwd.cpp (module state, the
// random method, the tracing) and std/qznupwd/pwdrule.cpp (the password
// rule's templates and character groups).
#pragma once

#include <cstdint>

// Counted start and stop (QZSTD_Initialize and QZSTD_Deinitialize call
// them).  No failure stops the framework: a provider that cannot be
// acquired or a method that cannot be installed is traced (level 4) and
// the module goes on reduced (OpenSSL's own generator through the saved
// method).  The last stop reinstalls the method that was in force before.
void QZNUPWD_Initialize();
void QZNUPWD_Deinitialize();

namespace QZNUPWD {

// Drains OpenSSL's error queue of the calling thread into the trace (level
// 4, module "QZNUPWD"), one statement per error with nLine, the caller's
// source line.  Never throws; the queue is empty afterwards.
void TraceOpenSslErrors(uint32_t nLine = __builtin_LINE()) noexcept;

// Traces the calling thread's last Win32 error with its system text (level
// 4, module "QZNUPWD") and nLine.  Never throws.
void TraceWinApiError(uint32_t nLine = __builtin_LINE()) noexcept;

// One character of the password rule's groups and its group number: 0
// upper-case letters, 1 lower-case letters, 2 digits, 3 the 32 specials.
struct PasswordCharGroup {
    wchar_t cChar;
    uint8_t nGroup;
};
// The 94 characters sorted by character (built once, on first use).
const PasswordCharGroup* GetPasswordCharGroups(uint32_t* pnCount) noexcept;

// The localisation templates of the password rule (module "QZNUPWD").
void RegisterPasswordRuleTemplates();
void UnregisterPasswordRuleTemplates();

}  // namespace QZNUPWD
