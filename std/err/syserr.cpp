// System-error mapping: the system text of a code and the throw functions.
// The code tables themselves are in syserr_tables.cpp.
#include "std/err/syserr.h"

#include <windows.h>

#include <cwchar>

#include "std/err/error.h"
#include "std/strings/conv.h"
#include "std/strings/localize.h"
#include "std/strings/template.h"

// Fills wstrText in either case; the result tells whether the system supplied the text (true) or
// the numbered fallback was used (false).
bool QZSTD_FormatSystemError(int32_t nCode, std::wstring& wstrText) {
    wstrText.clear();
    uint32_t nSystemCode = static_cast<uint32_t>(nCode);
    // Codes with the top byte 0xC0 are treated as NTSTATUS values. One without a Win32 counterpart
    // keeps its value and is looked up unchanged.
    if ((nSystemCode >> 24) == 0xC0u) {
        const uint32_t nWin32 = QZSTD_NtStatusToWin32Error(nSystemCode);
        if (nWin32 != QZSTD_E_NTSTATUS_UNKNOWN) {
            nSystemCode = nWin32;
        }
    }
    // An HRESULT made from a Win32 code (facility 7) carries the code in its
    // low 16 bits.
    if (static_cast<int32_t>(nSystemCode) < 0 && ((nSystemCode >> 16) & 0x1FFFu) == 7) {
        // For example, 0x80070005 has facility 0x8007 & 0x1FFF = 7 and becomes 5.
        nSystemCode &= 0xFFFFu;
    }
    wchar_t* pBuffer = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own buffer through the cast
    // argument, which is why LocalFree must follow. IGNORE_INSERTS is needed because no insert
    // arguments are passed.
    const DWORD nLength = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, nSystemCode, 0, reinterpret_cast<wchar_t*>(&pBuffer), 0, nullptr);
    if (pBuffer != nullptr) {
        wstrText.assign(pBuffer, wcsnlen(pBuffer, nLength));
        LocalFree(pBuffer);
    }
    // System messages usually end in a line break, which would split any message that embeds this
    // text.
    if (wstrText.size() > 2 && wstrText.ends_with(L"\r\n")) {
        wstrText.resize(wstrText.size() - 2);
    }
    if (!wstrText.empty()) {
        return true;
    }
    const std::wstring wstrTemplate = QZSTD::LocalizeString(L"System error %1 occured");
    // The number is the code after the reductions above, printed as signed decimal, so it can
    // differ from nCode.
    const std::wstring wstrNumber = QZSTD_NumberToWString(static_cast<int32_t>(nSystemCode));
    const wchar_t* const apszwArgs[] = {wstrNumber.c_str()};
    wstrText = QZSTD_FormatTemplateText(wstrTemplate.c_str(), apszwArgs, 1);
    return false;
}

// Throws inside QZERR_CatchErrors first, so that the finished error can be traced and localised
// here before it leaves for the caller.
void QZSTD_ThrowAlwaysLastErrorCode(uint32_t nCode, bool bMap, const char* szFile, int32_t nLine) {
    const int32_t nStdCode = QZSTD_Win32ErrorToStdError(static_cast<int32_t>(nCode));
    QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
        std::wstring wstrText;
        QZSTD_FormatSystemError(static_cast<int32_t>(nCode), wstrText);
        // c_nStdSystemError as the mapping result means there is no more specific code, so that
        // case takes the generic path below even when bMap is set.
        if (bMap && nStdCode != QZERR::c_nStdSystemError) {
            // The system text is the message, never a format.
            QZERR_throwError(L"QZSTD", nStdCode, {L"%ls", szFile, nLine}, wstrText.c_str());
        }
        QZERR::Error* pNew = nullptr;
        QZERR_CreateErrorV(&pNew, L"QZSTD", QZERR::c_nStdSystemError, szFile, nLine,
                           L"System error 0x%X (%ls)", nCode,
                           wstrText.empty() ? L"?" : wstrText.c_str());
        // The subcode keeps the caller's original code, not the reduced one used for the text
        // lookup.
        pNew->SetSubcode(static_cast<int32_t>(nCode));
        throw pNew;
    });
    QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"");
    // Access denied is localised whether it was mapped or not.
    if (nStdCode == QZERR::c_nStdAccessDenied &&
        (pError->GetCode() == QZERR::c_nStdAccessDenied ||
         pError->GetCode() == QZERR::c_nStdSystemError) &&
        !QZERR_IsLocalizedError(pError)) {
        QZERR_SetErrorLocalization(pError, 18, L"QZSTD");
    }
    // Detach gives up ownership before the throw; otherwise unwinding would release the error that
    // the catcher is about to receive.
    throw pError.Detach();
}

void QZSTD_ThrowWin32ErrorCode(uint32_t nCode, bool bMap, const char* szFile, int32_t nLine) {
    QZSTD_ThrowAlwaysLastErrorCode(nCode, bMap, szFile, nLine);
}

void QZSTD_ThrowLastError(bool bMap, const char* szFile, int32_t nLine) {
    // GetLastError is read while the arguments are evaluated, before later calls can overwrite the
    // thread's value.
    QZSTD_ThrowAlwaysLastErrorCode(GetLastError(), bMap, szFile, nLine);
}

void QZSTD_ThrowLastErrorNoMap(const char* szFile, int32_t nLine) {
    QZSTD_ThrowLastError(false, szFile, nLine);
}

void QZSTD_ThrowAppInitializing(const char* szFile, int32_t nLine) {
    // The localised text is string 9 of QZSTD, handed over at creation, so no separate
    // localisation call is needed.
    const QZERR::LocArgs args(9, L"QZSTD");
    QZSTD::CAutoPtr<QZERR::Error> pError =
        QZERR_CreateError(&args, L"QZSTD", QZERR::c_nStdUnavailable, szFile, nLine, nullptr);
    pError->SetSubcode(1);
    throw pError.Detach();
}
