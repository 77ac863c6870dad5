// The process-wide localisation table, its lookup keys and the translation
// lookups.  The table's lock is constant initialised and lives for the
// whole process, so the lookups never depend on the framework being
// initialised; the table itself is made on first use and never destroyed,
// so lookups from static destructors still find it.
#include "std/strings/localize.h"

#include <openssl/evp.h>
#include <windows.h>

#include <map>
#include <string>

#include "platform/utf.h"
#include "std/err/throw.h"
#include "std/trc/trace.h"

namespace QZSTD {

namespace {

constinit CRITICAL_SECTION g_csLocalization = QZPLAT_CRITICAL_SECTION_INIT;

// Keys ordered by their bytes.
using LocalizationTable = std::map<std::string, std::wstring>;

LocalizationTable& Table() {
    static LocalizationTable* s_pTable = new LocalizationTable();
    return *s_pTable;
}

class TableLock {
public:
    TableLock() noexcept { EnterCriticalSection(&g_csLocalization); }
    ~TableLock() { LeaveCriticalSection(&g_csLocalization); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
};

const wchar_t* OrEmpty(const wchar_t* szw) { return szw != nullptr ? szw : L""; }

// The translation stored under the key into wstrResult; false on a miss.
bool FindTranslation(const std::string& strKey, std::wstring& wstrResult) {
    TableLock lock;
    const LocalizationTable& table = Table();
    const auto it = table.find(strKey);
    if (it == table.end()) {
        return false;
    }
    wstrResult = it->second;
    return true;
}

}  // namespace

std::string MakeLocalizationKey(const std::wstring& wstrText) {
    std::string strUnits(QZPLAT::Utf16Length(wstrText) * 2, '\0');
    QZPLAT::WideToUtf16LeBuffer(wstrText, strUnits.data());
    const std::string strName = QZSTD_Md5Base64Name(strUnits.data(), strUnits.size());
    QZSTD_CheckOrThrow(!strName.empty(), "c_nHash");
    std::string strKey = "L_";
    for (char c : strName) {
        if (c == '/') {
            strKey += '_';
        } else if (c == '+') {
            strKey += "__";
        } else {
            strKey += c;
        }
    }
    return strKey;
}

std::wstring LocalizeString(const wchar_t* szwText) {
    const std::wstring wstrText = OrEmpty(szwText);
    const std::string strKey = MakeLocalizationKey(wstrText);
    std::wstring wstrResult;
    if (!FindTranslation(strKey, wstrResult)) {
        wstrResult = wstrText;
    }
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD", L"%hs: '%ls'->'%hs'->'%ls'",
                    "QZSTD::LocalizeString", wstrText.c_str(), strKey.c_str(), wstrResult.c_str());
    return wstrResult;
}

namespace {

// LocalizeString2, telling whether a translation was found.
std::wstring Lookup2(const wchar_t* szwKey, const wchar_t* szwDefault, bool* pbFound) {
    const std::wstring wstrKeyText = OrEmpty(szwKey);
    const std::string strKey = MakeLocalizationKey(wstrKeyText);
    std::wstring wstrResult;
    *pbFound = FindTranslation(strKey, wstrResult);
    if (!*pbFound) {
        wstrResult = OrEmpty(szwDefault);
    }
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD", L"%hs: {'%ls','%ls'}->'%hs'->'%ls'",
                    "QZSTD::LocalizeString2", wstrKeyText.c_str(), OrEmpty(szwDefault),
                    strKey.c_str(), wstrResult.c_str());
    return wstrResult;
}

}  // namespace

std::wstring LocalizeString2(const wchar_t* szwKey, const wchar_t* szwDefault) {
    bool bFound = false;
    return Lookup2(szwKey, szwDefault, &bFound);
}

std::wstring LocalizeTemplate(int32_t nFormatId, const wchar_t* szwTemplate) {
    if (nFormatId >= 1) {
        // A template without a translation by its id is looked up by its
        // text, so a translation keyed by the text is not lost.
        const std::wstring wstrKey = std::to_wstring(nFormatId) + L"#";
        bool bFound = false;
        std::wstring wstrResult = Lookup2(wstrKey.c_str(), szwTemplate, &bFound);
        if (bFound && !wstrResult.empty()) {
            return wstrResult;
        }
    }
    return LocalizeString(szwTemplate);
}

void StoreTranslation(const std::string& strKey, const std::wstring& wstrText) {
    TableLock lock;
    Table().insert_or_assign(strKey, wstrText);
}

void ClearTranslations() noexcept {
    LocalizationTable old;
    {
        TableLock lock;
        old.swap(Table());
    }
}

}  // namespace QZSTD

const EVP_MD* QZSTD_Md5Algorithm() {
    static const EVP_MD* s_pMd5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return s_pMd5 != nullptr ? s_pMd5 : EVP_md5();
}

std::string QZSTD_Md5Base64Name(const void* pData, size_t nBytes) {
    static constexpr char c_szAlphabet[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";
    unsigned char abDigest[EVP_MAX_MD_SIZE];
    unsigned int nDigest = 0;
    if (EVP_Digest(pData, nBytes, abDigest, &nDigest, QZSTD_Md5Algorithm(), nullptr) != 1 ||
        nDigest != 16) {
        return std::string();
    }
    // 128 bits, least significant first, in 22 groups of six (the last one
    // holds the two remaining bits).
    std::string strName;
    for (uint32_t nBit = 0; nBit < 128; nBit += 6) {
        uint32_t nGroup = 0;
        for (uint32_t k = 0; k < 6 && nBit + k < 128; ++k) {
            const uint32_t nAt = nBit + k;
            nGroup |= ((abDigest[nAt / 8] >> (nAt % 8)) & 1u) << k;
        }
        strName += c_szAlphabet[nGroup];
    }
    return strName;
}
