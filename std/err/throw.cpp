// The framework's bad-parameter and assertion errors.  Their descriptions are
// given as the format, so the messages are complete also while the QZSTD
// table is not registered (before the framework is initialised and after it
// is shut down).
#include "std/err/throw.h"

#include "std/err/error.h"
#include "std/err/tables.h"

void QZSTD_ThrowBadParam(const char* szFile, int32_t nLine, const char* szParamName) {
    QZERR_throwError(L"QZSTD", 1187, szFile, nLine, QZERR::QzstdDescription(1187), szParamName);
}

void QZSTD_ThrowAssertFailed(const char* szFile, int32_t nLine, const char* szExpression) {
    QZERR_throwError(L"QZSTD", 1198, szFile, nLine, QZERR::QzstdDescription(1198), szExpression);
}
