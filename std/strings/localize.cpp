// The translation lookups over the process-wide localisation table.  The
// table is empty: no translations are loaded yet, so every lookup answers
// with the English text or the default.  The table's lock is constant
// initialised and lives for the whole process, so the lookups never depend
// on the framework being initialised.
#include "std/conv/localize.h"

#include <windows.h>

#include <string>

namespace QZSTD {

namespace {

constinit CRITICAL_SECTION g_csLocalization = QZPLAT_CRITICAL_SECTION_INIT;

// The translation stored for the key text, under the localisation lock.
bool FindTranslation(const wchar_t* szwKeyText, std::wstring& wstrTranslation) {
    EnterCriticalSection(&g_csLocalization);
    const bool bFound = false;
    LeaveCriticalSection(&g_csLocalization);
    return bFound;
}

const wchar_t* OrEmpty(const wchar_t* szw) { return szw != nullptr ? szw : L""; }

}  // namespace

std::wstring LocalizeString(const wchar_t* szwText) { return LocalizeString2(szwText, szwText); }

std::wstring LocalizeString2(const wchar_t* szwKey, const wchar_t* szwDefault) {
    std::wstring wstrResult;
    if (!FindTranslation(OrEmpty(szwKey), wstrResult)) {
        wstrResult = OrEmpty(szwDefault);
    }
    return wstrResult;
}

std::wstring LocalizeTemplate(int32_t nFormatId, const wchar_t* szwTemplate) {
    if (nFormatId >= 1) {
        const std::wstring wstrKey = std::to_wstring(nFormatId) + L"#";
        std::wstring wstrResult = LocalizeString2(wstrKey.c_str(), szwTemplate);
        if (!wstrResult.empty()) {
            return wstrResult;
        }
    }
    return LocalizeString(szwTemplate);
}

}  // namespace QZSTD
