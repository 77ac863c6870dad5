// Lookups of installed translations of the framework's user-visible texts.
// They may be called at any time of the process from any thread; when no
// translation is installed for a text they give the text itself (or the
// default text), as they do before the translations are loaded and after
// they are unloaded.
#pragma once

#include <cstdint>
#include <string>

namespace QZSTD {

// The translation of szwText, or szwText itself (null counts as empty).
std::wstring LocalizeString(const wchar_t* szwText);

// The translation stored for the key text szwKey, or szwDefault (null counts
// as empty).
std::wstring LocalizeString2(const wchar_t* szwKey, const wchar_t* szwDefault);

// For a format id of 1 or more the translation stored for the key text
// "<id>#", else (or when that is empty) LocalizeString(szwTemplate).
std::wstring LocalizeTemplate(int32_t nFormatId, const wchar_t* szwTemplate);

}  // namespace QZSTD
