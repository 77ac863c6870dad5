// The file-error template of the io error helpers.
#include "io_guard.h"

#include <string>

void AttachFileErrorLocalization(QZERR::Error* pError, uint32_t nTemplateId,
                                 const wchar_t* szwPath1, const wchar_t* szwPath2) {
    if (pError == nullptr) {
        return;
    }
    std::wstring wstrCode = std::to_wstring(pError->GetCode()) + L"/0x";
    // As an unsigned value, a negative subcode prints as its 32-bit pattern and the shifts below
    // reach zero.
    const uint32_t dwSubcode = static_cast<uint32_t>(pError->GetSubcode());
    const size_t nDigitsAt = wstrCode.size();
    uint32_t dwRest = dwSubcode;
    // Digits come out lowest first, and inserting each at the same place puts them in order: code
    // 1187 with subcode 26 gives "1187/0x1a". The body runs once even for zero, giving "0x0".
    do {
        wstrCode.insert(nDigitsAt, 1, L"0123456789abcdef"[dwRest & 0xF]);
        dwRest >>= 4;
    } while (dwRest != 0);
    QZERR_SetErrorLocalization(pError, nTemplateId, L"QZSTD", wstrCode.c_str(),
                               pError->GetMessageText(), szwPath1, szwPath2);
}
