// The framework's throw functions for bad parameters, failed assertions and
// Win32 errors.  Each throws a QZERR::Error pointer carrying one reference
// (the catcher releases it) and never returns.
#pragma once

#include <cstdint>

// QZSTD 1187 "Bad parameter "<szParamName>"" at szFile/nLine.  Out
// parameters must be non-null and point to an empty value; a function that
// hands an object out checks that first and throws this with the
// parameter's name ("ppCS", "ppChunk", "ppObject").
[[noreturn]] void QZSTD_ThrowBadParam(const char* szFile, int32_t nLine, const char* szParamName);

// QZSTD 1198 "Assertion "<szExpression>" failed" at szFile/nLine.
[[noreturn]] void QZSTD_ThrowAssertFailed(const char* szFile, int32_t nLine,
                                          const char* szExpression);

// When bCondition is false: QZSTD_ThrowAssertFailed.
inline void QZSTD_CheckOrThrow(bool bCondition, const char* szExpression, const char* szFile,
                               int32_t nLine) {
    if (!bCondition) {
        QZSTD_ThrowAssertFailed(szFile, nLine, szExpression);
    }
}

// The calling thread's last Win32 error as QZSTD 1181 "System error 0x%X
// (%ls)" with the Win32 code as its subcode (no mapping to a framework
// code).  Call it before anything else can change the last error.
[[noreturn]] void QZSTD_ThrowLastErrorNoMap(const char* szFile, int32_t nLine);

// The out-parameter rule: pp must be non-null and point to null, else QZSTD
// 1187 with szParamName.
template <class T>
inline void QZSTD_CheckOutParam(T** pp, const char* szParamName, const char* szFile,
                                int32_t nLine) {
    if (pp == nullptr || *pp != nullptr) {
        QZSTD_ThrowBadParam(szFile, nLine, szParamName);
    }
}
