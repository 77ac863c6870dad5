// Conversions, number parsing, environment expansion and hexadecimal text.
#include "std/strings/conv.h"

#include <cerrno>
#include <climits>
#include <cwchar>
#include <limits>

#include "std/base/autoptr.h"
#include "std/base/chunk.h"
#include "std/base/guardbuf.h"
#include "std/err/error.h"
#include "std/err/throw.h"
#include "std/trc/trace.h"

namespace QZSTD {

// cUnits includes the terminator, so the inline array serves texts of up to N - 1 units. Beyond
// that the memory comes from malloc, and a failure throws rather than returning null.
template <class C, size_t N>
C* ConvBuffer<C, N>::Reserve(size_t cUnits) {
    if (cUnits <= N) {
        m_psz = m_szInline;
    } else {
        m_psz = static_cast<C*>(std::malloc(cUnits * sizeof(C)));
        if (m_psz == nullptr) {
            QZERR_throwError(L"QZSTD", QZERR::c_nStdNoMemory, nullptr);
        }
    }
    return m_psz;
}

// The body of Reserve lives in this file, so a buffer of another type or size needs its own
// instantiation here to link.
template class ConvBuffer<char, 128>;
template class ConvBuffer<wchar_t, 128>;

// Measures first, then converts into a buffer of exactly that size. The length -1 makes both
// counts include the terminator, and a second count that differs from the first is an error. Null
// input reserves nothing.
WideToAnsi::WideToAnsi(const wchar_t* szw) {
    if (szw == nullptr) {
        return;
    }
    const int cb = WideCharToMultiByte(CP_ACP, 0, szw, -1, nullptr, 0, nullptr, nullptr);
    if (cb <= 0) {
        QZSTD_ThrowLastErrorNoMap();
    }
    char* psz = Reserve(static_cast<size_t>(cb));
    if (WideCharToMultiByte(CP_ACP, 0, szw, -1, psz, cb, nullptr, nullptr) != cb) {
        QZSTD_ThrowLastErrorNoMap();
    }
}

CWideToUtf8::CWideToUtf8(const wchar_t* szw) {
    if (szw == nullptr) {
        return;
    }
    // No character needs more than four UTF-8 bytes, so one conversion is enough without
    // measuring. 31 units give 128 bytes and stay inline; 32 give 132 and go to the heap.
    const size_t cb = 4 * std::wcslen(szw) + 4;
    char* psz = Reserve(cb);
    // The API takes an int, so a larger size is capped instead of turning negative.
    const int cbMax = cb > INT_MAX ? INT_MAX : static_cast<int>(cb);
    if (WideCharToMultiByte(CP_UTF8, 0, szw, -1, psz, cbMax, nullptr, nullptr) <= 0) {
        QZSTD_ThrowLastErrorNoMap();
    }
}

AnsiToWide::AnsiToWide(const char* sz) {
    if (sz == nullptr) {
        return;
    }
    const int cch = MultiByteToWideChar(CP_ACP, 0, sz, -1, nullptr, 0);
    if (cch <= 0) {
        QZSTD_ThrowLastErrorNoMap();
    }
    wchar_t* pszw = Reserve(static_cast<size_t>(cch));
    if (MultiByteToWideChar(CP_ACP, 0, sz, -1, pszw, cch) != cch) {
        QZSTD_ThrowLastErrorNoMap();
    }
}

std::wstring ExpandEnvStrings(const wchar_t* szwX) {
    if (szwX == nullptr) {
        QZSTD_ThrowBadParam("szwX");
    }
    if (*szwX == L'\0') {
        return std::wstring();
    }
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, L"QZSTD", L"%hs '%ls'", "QZSTD::ExpandEnvStrings",
                    szwX);
    constexpr DWORD c_cchBuffer = 1040;
    wchar_t szwBuffer[c_cchBuffer + 1] = {};
    // The count returned includes the terminator, so the longest result that fits is 1039
    // characters.
    const DWORD cchNeeded = ExpandEnvironmentStringsW(szwX, szwBuffer, c_cchBuffer);
    if (cchNeeded == 0) {
        QZSTD_ThrowLastErrorNoMap();
    }
    if (cchNeeded > c_cchBuffer) {
        // The buffer holds no complete result: a cut path must not be used.
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        QZSTD_ThrowLastErrorNoMap();
    }
    return std::wstring(szwBuffer);
}

}  // namespace QZSTD

std::wstring QZSTD_NumberToWString(int32_t n) { return std::to_wstring(n); }

// Accepts leading white space but nothing after the number. *pn is written only on success.
bool QZSTD_StrToInt32(const wchar_t* szw, int32_t* pn) {
    if (szw == nullptr || *szw == L'\0') {
        return false;
    }
    // wcstoll sets errno on overflow but does not clear it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    wchar_t* pEnd = nullptr;
    // Base 0 reads "0x1F" as 31 and "010" as 8. The wider type lets "0xFFFFFFFF" arrive as
    // 4294967295, to be refused by the range check instead of becoming -1.
    const long long n = std::wcstoll(szw, &pEnd, 0);
    if (pEnd == szw || *pEnd != L'\0' || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) {
        return false;
    }
    *pn = static_cast<int32_t>(n);
    return true;
}

namespace {

// The "C" locale keeps '.' as the decimal point whatever locale the process has set.
_locale_t CLocale() {
    // Read-only once made; kept for the whole process.
    static const _locale_t s_locale = _create_locale(LC_ALL, "C");
    return s_locale;
}

}  // namespace

double QZSTD_StrToDouble(const wchar_t* szw, const wchar_t** ppEnd) {
    if (szw == nullptr) {
        if (ppEnd != nullptr) {
            *ppEnd = nullptr;
        }
        return 0.0;
    }
    wchar_t* pEnd = nullptr;
    double d = _wcstod_l(szw, &pEnd, CLocale());
    // Parsing that stops at a comma is tried again with a point there, and the result is kept only
    // if it reaches further. "1,5" first stops after one unit, then gives 1.5 after three.
    if (*pEnd == L',') {
        std::wstring wstrCopy(szw);
        wstrCopy[static_cast<size_t>(pEnd - szw)] = L'.';
        wchar_t* pEnd2 = nullptr;
        const double d2 = _wcstod_l(wstrCopy.c_str(), &pEnd2, CLocale());
        if (pEnd2 - wstrCopy.c_str() > pEnd - szw) {
            d = d2;
            // The replacement keeps the length, so an offset in the copy is valid in szw. The cast
            // only fits the pointer's type; szw is not written to.
            pEnd = const_cast<wchar_t*>(szw) + (pEnd2 - wstrCopy.c_str());
        }
    }
    if (ppEnd != nullptr) {
        *ppEnd = pEnd;
    }
    return d;
}

void QZSTD_TransformWString(const wchar_t* szw, std::wstring& wstrOut, DWORD nLength,
                            DWORD (*pfnTransform)(LPWSTR, DWORD)) {
    // szw must not point into wstrOut, which is emptied before szw is read.
    wstrOut.clear();
    if (szw == nullptr || *szw == L'\0') {
        return;
    }
    // 0xFFFFFFFF means up to the terminator; any other length is an upper limit, and an earlier
    // terminator still ends the text.
    const size_t cch = nLength == 0xFFFFFFFFu ? std::wcslen(szw) : wcsnlen(szw, nLength);
    GuardedMemBuffer<wchar_t> buffer;
    if (buffer.Allocate(cch + 1) == nullptr) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdNoMemory, nullptr);
    }
    wchar_t* pBuffer = buffer.GetData();
    std::wmemcpy(pBuffer, szw, cch);
    pBuffer[cch] = L'\0';
    // The length passed includes the terminator. The callback may change the text within these cch
    // + 1 units, and the result is taken up to the first NUL.
    pfnTransform(pBuffer, static_cast<DWORD>(cch + 1));
    wstrOut.assign(pBuffer);
}

std::wstring QZSTD_Bin2Hex(const void* pData, size_t cb) {
    static constexpr wchar_t c_szwDigits[] = L"0123456789ABCDEF";
    std::wstring wstrHex;
    if (pData == nullptr || cb == 0) {
        return wstrHex;
    }
    const auto* pBytes = static_cast<const unsigned char*>(pData);
    wstrHex.resize(2 * cb);
    for (size_t i = 0; i < cb; ++i) {
        // The high half of the byte comes first, so 0x5C gives "5C" and 0x0A keeps its leading
        // zero.
        wstrHex[2 * i] = c_szwDigits[pBytes[i] >> 4];
        wstrHex[2 * i + 1] = c_szwDigits[pBytes[i] & 0x0F];
    }
    return wstrHex;
}

std::wstring QZSTD_Bin2HexChunk(QZSTD::MemoryChunk* pData) {
    if (pData == nullptr) {
        QZSTD_ThrowBadParam("pData");
    }
    // Takes over the caller's reference and releases it on return, also when the conversion
    // throws. A caller that still needs the chunk adds a reference first.
    const QZSTD::CAutoPtr<QZSTD::MemoryChunk> pChunk(pData);
    return QZSTD_Bin2Hex(pChunk->GetDataPtr(), pChunk->GetDataSize());
}
