// The one module of text conversions of the layer.  In memory, wchar_t text
// holds UTF-32 code points; UTF-16 is what the framework's formats and rules
// speak, and UTF-8 is the "ANSI code page".
//
//   - Invalid UTF-8 decodes to U+FFFD (one per maximal invalid subpart).
//   - Lone surrogates and values above U+10FFFF encode to UTF-8 as U+FFFD.
//   - To UTF-16, a lone surrogate is written as a single unit, and a lone
//     surrogate read from UTF-16 stays a single wchar_t, so unpaired
//     surrogates survive a round trip; values above U+10FFFF become U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace QZPLAT {

// Decodes UTF-8, calling put(char32_t) for each code point; each maximal
// invalid subpart gives one U+FFFD.  The building block of every decoding
// in the layer (no allocation).
template <class Put>
void DecodeUtf8(std::string_view s, Put&& put);

// Calls put(char) for each UTF-8 byte of one code point; a surrogate or a
// value above U+10FFFF is written as U+FFFD.
template <class Put>
void EncodeUtf8(uint32_t c, Put&& put);

// Length of the longest prefix of s that does not end inside a UTF-8
// sequence that is still valid so far: what a cut at a byte bound keeps.
size_t Utf8CompletePrefix(std::string_view s);

std::wstring Utf8ToWide(std::string_view s);
std::string WideToUtf8(std::wstring_view s);
// WideToUtf8 into the caller's memory: encodes the longest prefix of s whose
// UTF-8 fits cbOut bytes (whole code points only) and gives the bytes
// written; *pnDone receives the elements of s encoded.  With cbOut >= 4 every
// call makes progress.  ASCII runs take a fast path (trace lines).
size_t WideToUtf8Buffer(std::wstring_view s, char* pOut, size_t cbOut, size_t* pnDone);
// Bytes WideToUtf8 would produce.
size_t Utf8Length(std::wstring_view s);

std::u16string WideToUtf16(std::wstring_view s);
std::wstring Utf16ToWide(std::u16string_view s);
// UTF-16LE bytes (no terminator) and back; an odd trailing byte is ignored.
std::string WideToUtf16Le(std::wstring_view s);
std::wstring Utf16LeToWide(const void* pBytes, size_t cbBytes);
// The same two conversions into the caller's memory, for serialisers that
// convert straight into their buffers.  pOut holds 2 * Utf16Length(s) bytes;
// the result is the bytes written.
size_t WideToUtf16LeBuffer(std::wstring_view s, void* pOut);
// pOut holds cbBytes / 2 elements; the result is the elements written (a
// surrogate pair gives one).
size_t Utf16LeToWideBuffer(const void* pBytes, size_t cbBytes, wchar_t* pOut);

// UTF-16 units of the text.
size_t Utf16Length(std::wstring_view s);

// Widens the ASCII bytes at the start of s into pOut, one element each, up
// to the first byte of 0x80 or above; returns how many.  pOut holds
// s.size() elements.
size_t WidenAsciiPrefix(std::string_view s, wchar_t* pOut);

// The name hash of the framework's tables (module levels, thread-store
// names, pooled strings): h = h * 5 + unit over the UTF-16 units of the
// text, from h = 0, in 32-bit arithmetic.
uint32_t HashUtf16Units(std::wstring_view s);

// Three-way comparison by UTF-16 code units (what wcscmp gives on Windows);
// it differs from code-point order above U+FFFF.  < 0, 0 or > 0.
int CompareUtf16Order(std::wstring_view a, std::wstring_view b);

// Upper case of one code point, independent of the process locale (a fixed
// C.UTF-8 locale object).
wchar_t ToUpperInvariant(wchar_t c);

// --- Implementation of the templates ---------------------------------------

template <class Put>
void EncodeUtf8(uint32_t c, Put&& put) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
        put(static_cast<char>(c));
    } else if (c < 0x800) {
        put(static_cast<char>(0xC0 | (c >> 6)));
        put(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        put(static_cast<char>(0xE0 | (c >> 12)));
        put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        put(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        put(static_cast<char>(0xF0 | (c >> 18)));
        put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        put(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

namespace utf_detail {
// For a lead byte of a multi-byte sequence: the continuation bytes it needs,
// its payload bits and the bounds of the second byte (no overlong forms, no
// surrogates, nothing above U+10FFFF).  False for a byte that cannot lead.
inline bool Utf8Lead(unsigned char b, int* pNeed, uint32_t* pBits, unsigned char* pLo,
                     unsigned char* pHi) {
    *pLo = 0x80;
    *pHi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        *pNeed = 1;
        *pBits = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        *pNeed = 2;
        *pBits = b & 0x0F;
        if (b == 0xE0) *pLo = 0xA0;
        if (b == 0xED) *pHi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        *pNeed = 3;
        *pBits = b & 0x07;
        if (b == 0xF0) *pLo = 0x90;
        if (b == 0xF4) *pHi = 0x8F;
    } else {
        return false;
    }
    return true;
}
}  // namespace utf_detail

template <class Put>
void DecodeUtf8(std::string_view s, Put&& put) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            put(static_cast<char32_t>(b));
            ++i;
            continue;
        }
        int need;
        uint32_t c;
        unsigned char lo, hi;
        if (!utf_detail::Utf8Lead(b, &need, &c, &lo, &hi)) {
            put(static_cast<char32_t>(0xFFFD));
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= n || p[j] < (k == 0 ? lo : 0x80) || p[j] > (k == 0 ? hi : 0xBF)) {
                ok = false;
                break;
            }
            c = (c << 6) | (p[j] & 0x3F);
        }
        // A failed sequence is one maximal subpart: the lead and the valid
        // continuation bytes read so far.
        put(static_cast<char32_t>(ok ? c : 0xFFFD));
        i = j;
    }
}

}  // namespace QZPLAT
