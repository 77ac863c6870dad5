// Error localisation: the localised template of a record, the localised text
// of an error, and the free functions that attach and test records.  The
// translation lookups run outside the error-module lock; only the registry
// searches take it.
#include <vector>

#include "cerror.h"
#include "std/strings/localize.h"
#include "std/strings/template.h"

namespace QZERR {

namespace {

// The error's localisation view with a reference, or null when it has none.
QZSTD::CAutoPtr<ErrorLocalization2> LocalizationOf(Error* pError) {
    void* pView = nullptr;
    if (pError == nullptr ||
        !pError->GetError2()->QueryInterface("QZERR::ErrorLocalization2", &pView)) {
        return QZSTD::CAutoPtr<ErrorLocalization2>();
    }
    return QZSTD::CAutoPtr<ErrorLocalization2>(static_cast<ErrorLocalization2*>(pView));
}

}  // namespace

std::wstring BuildLocalizedText(const wchar_t* szwModule, uint32_t nFormatId,
                                const wchar_t* szwTemplate) {
    return detail::Guarded([&] {
        const wchar_t* szwGiven = szwTemplate != nullptr ? szwTemplate : L"";
        int32_t nBaseId = 0;
        if (detail::FindLocModuleBaseId(szwModule, nBaseId)) {
            std::wstring wstrText = QZSTD::LocalizeTemplate(
                static_cast<int32_t>(static_cast<uint32_t>(nBaseId) + nFormatId), szwGiven);
            if (!wstrText.empty() && wstrText != szwGiven) {
                return wstrText;
            }
        }
        std::wstring wstrResult;
        std::wstring wstrRegistered;
        // No lookup for an empty text: a translation stored for the empty
        // text must not stand in for a missing template.
        if (detail::LookupText(detail::RegistryKind::LocalizationTemplates, szwModule,
                               static_cast<int32_t>(nFormatId), wstrRegistered) &&
            !wstrRegistered.empty()) {
            wstrResult = QZSTD::LocalizeString(wstrRegistered.c_str());
        }
        if (wstrResult.empty()) {
            wstrResult = szwGiven;
        }
        return wstrResult;
    });
}

bool GetLocalizedErrorText(Error* pError, std::wstring* pwstrText) {
    return detail::Guarded([&] {
        QZSTD::CAutoPtr<ErrorLocalization2> pLoc = LocalizationOf(pError);
        if (!pLoc) {
            return false;
        }
        const uint32_t nFormatId = pLoc->GetLocFormatId();
        const std::wstring wstrTemplate = pLoc->GetLocTemplate();
        if (nFormatId == 0 && wstrTemplate.empty()) {
            return false;
        }
        const std::wstring wstrModule = pLoc->GetLocModule();
        std::wstring wstrText =
            BuildLocalizedText(wstrModule.c_str(), nFormatId, wstrTemplate.c_str());
        if (wstrText.empty()) {
            return false;
        }
        // The record's texts stay alive while the error lives, also when
        // another thread attaches a new record meanwhile.
        std::vector<const wchar_t*> vecArgs;
        const uint32_t nCount = pLoc->GetLocParamCount();
        for (uint32_t i = 1; i <= nCount; ++i) {
            vecArgs.push_back(pLoc->GetLocParam(i));
        }
        std::wstring wstrResult = QZSTD_FormatTemplateText(wstrText.c_str(), vecArgs.data(),
                                                           static_cast<uint32_t>(vecArgs.size()));
        if (wstrResult.empty()) {
            return false;
        }
        if (pwstrText != nullptr) {
            *pwstrText = std::move(wstrResult);
        }
        return true;
    });
}

}  // namespace QZERR

void QZERR_SetErrorLocalization(QZERR::Error* pError, uint32_t nFormatId, const wchar_t* szwModule,
                                const wchar_t* szwArg1, const wchar_t* szwArg2,
                                const wchar_t* szwArg3, const wchar_t* szwArg4) {
    if (pError == nullptr || nFormatId == 0) {
        return;
    }
    QZSTD::CAutoPtr<QZERR::ErrorLocalization2> pLoc = QZERR::LocalizationOf(pError);
    if (!pLoc) {
        return;
    }
    const QZERR::LocArgs args(nFormatId, szwModule, szwArg1, szwArg2, szwArg3, szwArg4);
    pLoc->SetLocInfo(&args, nullptr);
}

bool QZERR_IsLocalizedError(QZERR::Error* pError) {
    QZSTD::CAutoPtr<QZERR::ErrorLocalization2> pLoc = QZERR::LocalizationOf(pError);
    return pLoc && pLoc->IsLocalized();
}
