// Error objects: what every failure of the framework travels as.  An error
// carries the module that raised it, a numeric code, a subcode, the source
// file and line of the raising site and its message text.  Errors are thrown
// as QZERR::Error pointers that carry one reference; the catcher releases it.
#pragma once

#include <cstdint>

#include "std/base/qzbase.h"

namespace QZERR {

// The error object interface.  The returned texts are never null and stay
// valid while the error lives.
class Error : public QZSTD::QZBase {
public:
    virtual const wchar_t* GetModuleName() = 0;
    virtual int32_t GetCode() = 0;
    virtual int32_t GetSubcode() = 0;
    virtual const char* GetFileName() = 0;
    virtual int32_t GetLine() = 0;
    virtual const wchar_t* GetMessageText() = 0;
    virtual void SetSubcode(int32_t nSubcode) = 0;

protected:
    virtual ~Error() = default;
};

}  // namespace QZERR

// Creates an error of szwModule with nCode, raised at szFile/nLine, and
// throws it.  The message is szwFormat formatted with the arguments (a wide
// printf-style format with the Windows conversion rules); a null or empty
// format takes the description of (module, code) as its format.  Never
// returns.
[[noreturn]] void QZERR_throwError(const wchar_t* szwModule, int32_t nCode, const char* szFile,
                                   int32_t nLine, const wchar_t* szwFormat, ...);
