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

std::wstring Utf8ToWide(std::string_view s);
std::string WideToUtf8(std::wstring_view s);
// Bytes WideToUtf8 would produce.
size_t Utf8Length(std::wstring_view s);

std::u16string WideToUtf16(std::wstring_view s);
std::wstring Utf16ToWide(std::u16string_view s);
// UTF-16LE bytes (no terminator) and back; an odd trailing byte is ignored.
std::string WideToUtf16Le(std::wstring_view s);
std::wstring Utf16LeToWide(const void* pBytes, size_t cbBytes);

// UTF-16 units of the text.
size_t Utf16Length(std::wstring_view s);

// Three-way comparison by UTF-16 code units (what wcscmp gives on Windows);
// it differs from code-point order above U+FFFF.  < 0, 0 or > 0.
int CompareUtf16Order(std::wstring_view a, std::wstring_view b);

// Upper case of one code point, independent of the process locale (a fixed
// C.UTF-8 locale object).
wchar_t ToUpperInvariant(wchar_t c);

}  // namespace QZPLAT
