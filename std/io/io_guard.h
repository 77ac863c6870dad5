// The error helpers of the io operations: the QZSTD file-error templates,
// the check of a required path argument, and the catch pattern by which an
// error that escapes an operation is traced with the operation's name,
// given a file-error template with the paths involved, and thrown on.  Not
// a public interface; AttachFileErrorLocalization is in io_guard.cpp.
#pragma once

#include <cstdint>

#include "std/err/error.h"
#include "std/io/file.h"

namespace QZSTD_IO {

// The QZSTD file-error templates (localisation ids): %1 the code and
// subcode, %2 the message, %3 and %4 the paths.
constexpr uint32_t c_nTemplateOpen = 1;        // opening a file
constexpr uint32_t c_nTemplateIo = 2;          // working with a file
constexpr uint32_t c_nTemplateFsObject = 3;    // accessing a file-system object
constexpr uint32_t c_nTemplateMove = 4;        // moving
constexpr uint32_t c_nTemplateCopy = 5;        // copying
constexpr uint32_t c_nTemplateDeleteFile = 6;  // deleting a file
constexpr uint32_t c_nTemplateDeleteDir = 7;   // deleting a directory

}  // namespace QZSTD_IO

// Attaches the QZSTD file-error template nTemplateId to pError (nothing for
// null): %1 the code in decimal, "/0x" and the subcode in lower-case
// hexadecimal, %2 the error's message, %3 szwPath1, %4 szwPath2 (may be
// null).
void AttachFileErrorLocalization(QZERR::Error* pError, uint32_t nTemplateId,
                                 const wchar_t* szwPath1, const wchar_t* szwPath2);

namespace QZSTD_IO {

// A required path argument: null or empty is QZSTD 1187 with szParamName.
inline void CheckPathParam(const wchar_t* szwPath, const char* szParamName) {
    if (szwPath == nullptr || *szwPath == L'\0') {
        QZSTD_ThrowBadParam(szParamName);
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
    QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"QZSTD", szFunction, szFile, nLine);
    if (nSecondLevel != 0) {
        QZERR_TraceCaughtError(nSecondLevel, pError, L"QZSTD", szFunction, szFile, nLine);
    }
    if (nTemplateId != 0) {
        AttachFileErrorLocalization(pError, nTemplateId, szwPath1, szwPath2);
    }
    QZERR_RethrowError(pError);
}

}  // namespace QZSTD_IO
