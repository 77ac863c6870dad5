// Lookups of installed translations of the framework's user-visible texts,
// and the process-wide table they look in.
//
// A translation is stored under the lookup key of its English text: "L_"
// and the 22-character MD5 name of the text's UTF-16LE units, with "/"
// written "_" and "+" written "__".  The lookups may be called at any time
// of the process from any thread; when no translation is installed for a
// text they give the text itself (or the default text), as they do before
// the translations are loaded (QZSTD::LoadStrings) and after they are
// unloaded.  Every access to the table is under one lock that exists for
// the whole process.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace QZSTD {

// The translation of szwText, or szwText itself (null counts as empty).
std::wstring LocalizeString(const wchar_t* szwText);

// The translation stored for the key text szwKey, or szwDefault (null counts
// as empty).
std::wstring LocalizeString2(const wchar_t* szwKey, const wchar_t* szwDefault);

// For a format id of 1 or more the translation stored for the key text
// "<id>#"; when the id is below 1, or there is no such translation, or it is
// empty: LocalizeString(szwTemplate).
std::wstring LocalizeTemplate(int32_t nFormatId, const wchar_t* szwTemplate);

// The lookup key of a text (above).
std::string MakeLocalizationKey(const std::wstring& wstrText);

// Stores wstrText under the key, replacing a translation stored before.
void StoreTranslation(const std::string& strKey, const std::wstring& wstrText);
// Empties the table: the application's unloading and the framework's last
// shut-down.
void ClearTranslations() noexcept;

}  // namespace QZSTD

// The MD5 algorithm of the crypto library, fetched once for the process.
const EVP_MD* QZSTD_Md5Algorithm();

// The MD5 digest of the bytes as 22 characters: the digest read as one
// little-endian bit stream, cut into 6-bit groups from bit 0 upwards, each
// group a character of "0-9A-Za-z+/" (value 10 is "A", 62 "+").
std::string QZSTD_Md5Base64Name(const void* pData, size_t nBytes);
