// The framework's bad-parameter and assertion errors.  Their descriptions are
// given as the format, so the messages are complete also while the QZSTD
// table is not registered (before the framework is initialised and after it
// is shut down).
#include "std/err/throw.h"

#include "std/err/error.h"
#include "std/err/tables.h"

void QZSTD_ThrowBadParam(const char* szParamName, const char* szFile, int32_t nLine) {
    QZERR_throwError(L"QZSTD", QZERR::c_nStdBadParam,
                     {QZERR::QzstdDescription(QZERR::c_nStdBadParam), szFile, nLine}, szParamName);
}

void QZSTD_ThrowAssertFailed(const char* szExpression, const char* szFile, int32_t nLine) {
    QZERR_throwError(L"QZSTD", QZERR::c_nStdAssertFailed,
                     {QZERR::QzstdDescription(QZERR::c_nStdAssertFailed), szFile, nLine},
                     szExpression);
}
