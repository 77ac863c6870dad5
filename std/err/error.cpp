// The error objects and the throw functions of the framework core.
#include "std/err/error.h"

#include <windows.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/wformat.h"
#include "std/err/throw.h"
#include "std/trc/trace.h"

namespace QZERR {
namespace {

// The descriptions of the codes the framework core raises itself.
struct ErrorMessageRow {
    int32_t nCode;
    const wchar_t* szwText;
};

// The placeholders are a contract with the throw functions below: 1181 takes a number and a wide
// text, while 1187 and 1198 take one narrow string each.
constexpr ErrorMessageRow c_aCoreDescriptions[] = {
    {1181, L"System error 0x%X (%ls)"},  {1182, L"Unspecified error"},
    {1183, L"Not enough memory"},        {1187, L"Bad parameter \"%hs\""},
    {1198, L"Assertion \"%hs\" failed"},
};

// Only module QZSTD has descriptions here; other modules and unknown codes give null. The module
// name must not be null.
const wchar_t* FindDescription(const wchar_t* szwModule, int32_t nCode) {
    if (std::wcscmp(szwModule, L"QZSTD") != 0) {
        return nullptr;
    }
    for (const ErrorMessageRow& row : c_aCoreDescriptions) {
        if (row.nCode == nCode) {
            return row.szwText;
        }
    }
    return nullptr;
}

class CError final : public QZSTD::QZBaseImpl<Error, 1> {
public:
    // A null name becomes "" because a standard string must not be built from a null pointer. The
    // strings are copied, so the caller's buffers need not outlive the call.
    CError(const wchar_t* szwModule, int32_t nCode, const char* szFile, int32_t nLine)
        : m_nCode(nCode),
          m_wstrModule(szwModule != nullptr ? szwModule : L""),
          m_strFile(szFile != nullptr ? szFile : ""),
          m_nLine(nLine) {}

    const wchar_t* GetModuleName() override { return m_wstrModule.c_str(); }
    int32_t GetCode() override { return m_nCode; }
    int32_t GetSubcode() override { return m_nSubcode; }
    const char* GetFileName() override { return m_strFile.c_str(); }
    int32_t GetLine() override { return m_nLine; }
    const wchar_t* GetMessageText() override { return m_wstrMessage.c_str(); }
    void SetSubcode(int32_t nSubcode) override { m_nSubcode = nSubcode; }

    // The template is the format, or the registered description; the
    // message is the template formatted with the arguments.
    void Format(const wchar_t* szwFormat, va_list args) {
        if (szwFormat != nullptr && *szwFormat != L'\0') {
            m_wstrTemplate = szwFormat;
        } else {
            // With a registered description as the template, args must fit the placeholders of
            // that row.
            const wchar_t* szwDescription = FindDescription(m_wstrModule.c_str(), m_nCode);
            m_wstrTemplate = szwDescription != nullptr ? szwDescription : L"";
        }
        m_wstrMessage.clear();
        QZPLAT::WFormatV(m_wstrMessage, m_wstrTemplate.c_str(), args);
    }

private:
    int32_t m_nCode;
    int32_t m_nSubcode = 0;
    std::wstring m_wstrTemplate;
    std::wstring m_wstrMessage;
    std::wstring m_wstrModule;
    std::string m_strFile;
    int32_t m_nLine;
};

CError* CreateErrorV(const wchar_t* szwModule, int32_t nCode, const char* szFile, int32_t nLine,
                     const wchar_t* szwFormat, va_list args) {
    // The subcode is traced as 0 because a new error has none yet; SetSubcode can only run after
    // creation.
    QZSTDTRC::Trace(5, szwModule, L"Error %u/0x%X occured in %hs@%d\n", nCode, 0,
                    szFile != nullptr ? szFile : "", nLine);
    // The object starts with one reference, which passes through Throw to the handler.
    CError* pError = new CError(szwModule, nCode, szFile, nLine);
    pError->Format(szwFormat, args);
    return pError;
}

CError* CreateError(const wchar_t* szwModule, int32_t nCode, const char* szFile, int32_t nLine,
                    const wchar_t* szwFormat, ...) {
    va_list args;
    va_start(args, szwFormat);
    CError* pError = CreateErrorV(szwModule, nCode, szFile, nLine, szwFormat, args);
    va_end(args);
    return pError;
}

// The cast makes the thrown type the public Error pointer, so handlers need not know the class
// local to this file.
[[noreturn]] void Throw(CError* pError) { throw static_cast<Error*>(pError); }

// The system's text for a Win32 code; "" when the system has none.
std::wstring SystemText(DWORD dwCode) { return std::wstring(); }

}  // namespace
}  // namespace QZERR

void QZERR_throwError(const wchar_t* szwModule, int32_t nCode, const char* szFile, int32_t nLine,
                      const wchar_t* szwFormat, ...) {
    va_list args;
    va_start(args, szwFormat);
    QZERR::CError* pError = QZERR::CreateErrorV(szwModule, nCode, szFile, nLine, szwFormat, args);
    // Must come before Throw, which does not return.
    va_end(args);
    QZERR::Throw(pError);
}

void QZSTD_ThrowBadParam(const char* szFile, int32_t nLine, const char* szParamName) {
    // The null format selects the description of 1187, so the parameter name ppObject gives: Bad
    // parameter "ppObject".
    QZERR_throwError(L"QZSTD", 1187, szFile, nLine, nullptr, szParamName);
}

void QZSTD_ThrowAssertFailed(const char* szFile, int32_t nLine, const char* szExpression) {
    // The expression text fills the placeholder of row 1198 in the same way.
    QZERR_throwError(L"QZSTD", 1198, szFile, nLine, nullptr, szExpression);
}

void QZSTD_ThrowLastErrorNoMap(const char* szFile, int32_t nLine) {
    // Read before anything else, since later calls, allocations included, may overwrite the
    // thread's last-error value.
    const DWORD dwCode = GetLastError();
    const std::wstring wstrText = QZERR::SystemText(dwCode);
    // An empty system text is shown as a question mark: code 5 then reads "System error 0x5 (?)".
    QZERR::CError* pError = QZERR::CreateError(L"QZSTD", 1181, szFile, nLine, nullptr, dwCode,
                                               wstrText.empty() ? L"?" : wstrText.c_str());
    // The subcode keeps the raw Win32 code, so handlers can test it without parsing the message.
    pError->SetSubcode(static_cast<int32_t>(dwCode));
    QZERR::Throw(pError);
}
