// Base64 (RFC 4648 alphabet, "=" padding, no line breaks) for tests that
// build XML documents by hand.
#pragma once

#include <cstdint>
#include <string>

namespace QZTEST {

inline std::string Base64(const std::string& strBytes) {
    static const char c_szAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string strOut;
    for (size_t i = 0; i < strBytes.size(); i += 3) {
        const size_t nLeft = strBytes.size() - i;
        uint32_t n = static_cast<unsigned char>(strBytes[i]) << 16;
        if (nLeft > 1) n |= static_cast<unsigned char>(strBytes[i + 1]) << 8;
        if (nLeft > 2) n |= static_cast<unsigned char>(strBytes[i + 2]);
        strOut += c_szAlphabet[n >> 18];
        strOut += c_szAlphabet[(n >> 12) & 63];
        strOut += nLeft > 1 ? c_szAlphabet[(n >> 6) & 63] : '=';
        strOut += nLeft > 2 ? c_szAlphabet[n & 63] : '=';
    }
    return strOut;
}

}  // namespace QZTEST
