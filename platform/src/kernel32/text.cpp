// The code-page conversions of kernel32.  Both code pages the framework uses
// (CP_ACP and CP_UTF8) are UTF-8 here; the conversions themselves are those of
// platform/utf.h.  Output units: one wchar_t per code point, one byte per
// UTF-8 byte.
#include "win/text.h"

#include <cstring>

#include "platform/utf.h"

namespace {

bool IsUtf8CodePage(UINT codePage) { return codePage == CP_ACP || codePage == CP_UTF8; }

int Fail(DWORD dwError) {
    SetLastError(dwError);
    return 0;
}

// Counts the units the output needs and writes those that fit; true when all
// did (or when only the size was asked).
template <class Unit>
class Output {
public:
    Output(Unit* p, int cch) : m_p(p), m_cch(static_cast<size_t>(cch)) {}
    // Writes n units as one character: whole or not at all.
    void Put(const Unit* p, size_t n) {
        if (m_cch != 0 && m_n + n <= m_cch) std::memcpy(m_p + m_n, p, n * sizeof(Unit));
        m_n += n;
    }
    // The result by the Windows contract.
    int Result() const {
        if (m_n > static_cast<size_t>(INT32_MAX)) return Fail(ERROR_ARITHMETIC_OVERFLOW);
        if (m_cch != 0 && m_n > m_cch) return Fail(ERROR_INSUFFICIENT_BUFFER);
        return static_cast<int>(m_n);
    }

private:
    Unit* m_p;
    size_t m_cch;  // 0: size query
    size_t m_n = 0;
};

}  // namespace

extern "C" {

UINT GetACP(void) { return CP_UTF8; }

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
    if (!IsUtf8CodePage(CodePage) || lpMultiByteStr == nullptr || cbMultiByte == 0 ||
        cbMultiByte < -1 || cchWideChar < 0 || (lpWideCharStr == nullptr && cchWideChar != 0))
        return Fail(ERROR_INVALID_PARAMETER);
    if ((dwFlags & ~MB_PRECOMPOSED) != 0) return Fail(ERROR_INVALID_FLAGS);
    size_t cb = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : cbMultiByte;
    if (cchWideChar != 0 && static_cast<size_t>(cchWideChar) >= cb) {
        // A byte gives at most one character: everything fits, so the
        // characters go straight into the output.
        wchar_t* pOut = lpWideCharStr;
        QZPLAT::DecodeUtf8(std::string_view(lpMultiByteStr, cb),
                           [&](char32_t c) { *pOut++ = static_cast<wchar_t>(c); });
        return static_cast<int>(pOut - lpWideCharStr);
    }
    Output<wchar_t> out(lpWideCharStr, cchWideChar);
    QZPLAT::DecodeUtf8(std::string_view(lpMultiByteStr, cb), [&](char32_t c) {
        wchar_t w = static_cast<wchar_t>(c);
        out.Put(&w, 1);
    });
    return out.Result();
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        BOOL* lpUsedDefaultChar) {
    if (!IsUtf8CodePage(CodePage) || lpWideCharStr == nullptr || cchWideChar == 0 ||
        cchWideChar < -1 || cbMultiByte < 0 || (lpMultiByteStr == nullptr && cbMultiByte != 0) ||
        lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (dwFlags != 0) return Fail(ERROR_INVALID_FLAGS);
    size_t cch = cchWideChar == -1 ? std::wcslen(lpWideCharStr) + 1 : cchWideChar;
    Output<char> out(lpMultiByteStr, cbMultiByte);
    for (size_t i = 0; i < cch; ++i) {
        char bytes[4];
        size_t n = 0;
        QZPLAT::EncodeUtf8(static_cast<uint32_t>(lpWideCharStr[i]),
                           [&](char b) { bytes[n++] = b; });
        out.Put(bytes, n);
    }
    return out.Result();
}

}  // extern "C"
