// Targets of the process hooks the entry point installs.  Until the crash
// handling with dumps exists, every target that stands for a crash ends the
// process with exit code 1 (QZSTD_TerminateSelf, never a fatal trap, whose
// debug break would come back through these hooks); the crash handling
// replaces this file with its own targets of the same names.
#pragma once

#include <windows.h>

// The terminate handler and the crash-handler slot's target.
[[noreturn]] void CrashTerminateHandler();
void InvalidParameterHook(const wchar_t* szwExpression, const wchar_t* szwFunction,
                          const wchar_t* szwFile, unsigned int nLine, uintptr_t nReserved);
void PurecallHook();
LONG WINAPI CrashUnhandledExceptionFilter(PEXCEPTION_POINTERS pExceptionInfo);
// Ends the process for heap corruption; every other exception goes on to the
// next handler.
LONG WINAPI CrashVectoredHandler(PEXCEPTION_POINTERS pExceptionInfo);
// An allocation that cannot be satisfied ends the process.
int CrashNewHandler(size_t nSize);
