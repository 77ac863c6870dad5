// System-error mapping: Win32 codes (and the NTSTATUS and HRESULT values that
// stand in for them) to framework errors of module "QZSTD", the system's
// text for a code, and the throw functions every failing system call ends in.
//
// Implemented in std/err/syserr.cpp, with the message tables in
// std/err/syserr_tables.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "std/err/throw.h"

// What QZSTD_NtStatusToWin32Error gives for a status it does not cover.
constexpr uint32_t QZSTD_E_NTSTATUS_UNKNOWN = 0x80004005u;

// The framework code for a Win32 code; an NTSTATUS error (top byte 0xC0) is
// translated to its Win32 code first.  1181 for a code without a framework
// code of its own.
int32_t QZSTD_Win32ErrorToStdError(int32_t nCode);

// The Win32 code Windows gives for an NTSTATUS value, or 0x80004005.
uint32_t QZSTD_NtStatusToWin32Error(uint32_t nStatus);

// The system's text for a code into wstrText; true when the system has one,
// false when the text is the localised "System error %1 occured" with the
// code in decimal.
bool QZSTD_FormatSystemError(int32_t nCode, std::wstring& wstrText);

// Throws the framework error for a Win32 code.  With bMap a code that has a
// framework code of its own is thrown as that code with the system text as
// its message; otherwise (and always without bMap) as QZSTD 1181 "System
// error 0x%X (%ls)" with the code as subcode.  Access denied carries the
// localisation template 18 of QZSTD.
[[noreturn]] void QZSTD_ThrowAlwaysLastErrorCode(uint32_t nCode, bool bMap,
                                                 const char* szFile = __builtin_FILE(),
                                                 int32_t nLine = __builtin_LINE());
[[noreturn]] void QZSTD_ThrowWin32ErrorCode(uint32_t nCode, bool bMap,
                                            const char* szFile = __builtin_FILE(),
                                            int32_t nLine = __builtin_LINE());
// The same with the calling thread's last error, which must be read before
// anything else on the thread can change it.
// QZSTD_ThrowLastErrorNoMap (std/err/throw.h) is the form without mapping.
[[noreturn]] void QZSTD_ThrowLastError(bool bMap, const char* szFile = __builtin_FILE(),
                                       int32_t nLine = __builtin_LINE());

// Throws QZSTD 1195 "Resource is unavailable", subcode 1, localised with the
// QZSTD template 9: the application is starting or shutting down.
[[noreturn]] void QZSTD_ThrowAppInitializing(const char* szFile = __builtin_FILE(),
                                             int32_t nLine = __builtin_LINE());
