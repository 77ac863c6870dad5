// Two habits of the io operations: the check of a required path argument,
// and the catch pattern by which an error that escapes an operation is
// traced with the operation's name, given a file-error template with the
// paths involved, and thrown on.  Not a public interface.
#pragma once

#include <cstdint>

#include "std/err/error.h"
#include "std/io/file.h"

namespace QZSTD_IO {

// A required path argument: null or empty is QZSTD 1187 with szParamName.
inline void CheckPathParam(const wchar_t* szwPath, const char* szParamName) {
    if (szwPath == nullptr || *szwPath == L'\0') {
        QZSTD_ThrowBadParam(__FILE__, __LINE__, szParamName);
    }
}

// Runs fnBody.  An error escaping it (an error object, a standard exception
// or anything else, converted) is traced at level 5 naming szFunction, again
// at nSecondLevel when that is not 0, given the QZSTD template nTemplateId
// (none for 0) with szwPath1 and szwPath2, and rethrown.
template <class F>
void RunWithFileError(const char* szFunction, int32_t nSecondLevel, uint32_t nTemplateId,
                      const wchar_t* szwPath1, const wchar_t* szwPath2, F&& fnBody,
                      const char* szFile = __builtin_FILE(), int32_t nLine = __builtin_LINE()) {
    QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors(fnBody, szFile, nLine);
    if (!pError) {
        return;
    }
    QZERR_TraceCaughtError(5, pError, L"QZSTD", szFile, nLine, szFunction);
    if (nSecondLevel != 0) {
        QZERR_TraceCaughtError(nSecondLevel, pError, L"QZSTD", szFile, nLine, szFunction);
    }
    if (nTemplateId != 0) {
        AttachFileErrorLocalization(pError, nTemplateId, szwPath1, szwPath2);
    }
    QZERR_RethrowError(pError);
}

}  // namespace QZSTD_IO
