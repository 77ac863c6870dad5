// The framework's throw functions for bad parameters, failed assertions and
// Win32 errors.  Each throws a QZERR::Error pointer carrying one reference
// (the catcher releases it) and never returns.  The file and line of an
// error are the calling site's, taken by default arguments; a helper that
// throws for its caller passes its caller's.
#pragma once

#include <cstdint>

// QZSTD 1187 "Bad parameter "<szParamName>"" at szFile/nLine.  Out
// parameters must be non-null and point to an empty value; a function that
// hands an object out checks that first and throws this with the
// parameter's name ("ppCS", "ppChunk", "ppObject").
[[noreturn]] void QZSTD_ThrowBadParam(const char* szParamName,
                                      const char* szFile = __builtin_FILE(),
                                      int32_t nLine = __builtin_LINE());

// QZSTD 1198 "Assertion "<szExpression>" failed" at szFile/nLine.
[[noreturn]] void QZSTD_ThrowAssertFailed(const char* szExpression,
                                          const char* szFile = __builtin_FILE(),
                                          int32_t nLine = __builtin_LINE());

// When bCondition is false: QZSTD_ThrowAssertFailed with szExpression.
// QZSTD_CHECK (below) gives the condition's own text; the explicit form is
// for the checks whose message the system fixes in other words.
inline void QZSTD_CheckOrThrow(bool bCondition, const char* szExpression,
                               const char* szFile = __builtin_FILE(),
                               int32_t nLine = __builtin_LINE()) {
    if (!bCondition) {
        QZSTD_ThrowAssertFailed(szExpression, szFile, nLine);
    }
}

// Checks a condition; its message is the condition as written.
#define QZSTD_CHECK(condition) QZSTD_CheckOrThrow(static_cast<bool>(condition), #condition)

// The calling thread's last Win32 error as QZSTD 1181 "System error 0x%X
// (%ls)" with the Win32 code as its subcode (no mapping to a framework
// code).  Call it before anything else can change the last error.
[[noreturn]] void QZSTD_ThrowLastErrorNoMap(const char* szFile = __builtin_FILE(),
                                            int32_t nLine = __builtin_LINE());

// The out-parameter rule: pp must be non-null and point to null, else QZSTD
// 1187 with szParamName.
template <class T>
inline void QZSTD_CheckOutParam(T** pp, const char* szParamName,
                                const char* szFile = __builtin_FILE(),
                                int32_t nLine = __builtin_LINE()) {
    if (pp == nullptr || *pp != nullptr) {
        QZSTD_ThrowBadParam(szParamName, szFile, nLine);
    }
}
