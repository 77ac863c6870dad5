// The framework's small text tools: scoped conversion buffers between wide
// text and the ANSI code page (UTF-8 here), locale-independent number
// conversions, environment-variable expansion, the transformation of a copy
// of a wide string, and hexadecimal text of byte data.  All functions are
// reentrant.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace QZSTD {

class MemoryChunk;

// A converted text: in the inline buffer of N units when it fits, else in a
// block from malloc that the destructor frees; null for a null input.
template <class C, size_t N>
class ConvBuffer {
public:
    ConvBuffer(const ConvBuffer&) = delete;
    ConvBuffer& operator=(const ConvBuffer&) = delete;
    ~ConvBuffer() {
        if (m_psz != m_szInline) {
            std::free(m_psz);
        }
    }

    const C* Get() const noexcept { return m_psz; }
    operator const C*() const noexcept { return m_psz; }
    // True when the text sits in the inline buffer.
    bool IsInline() const noexcept { return m_psz == m_szInline; }

protected:
    ConvBuffer() noexcept = default;
    // A buffer of cUnits units: the inline one when it is large enough.
    // QZSTD 1183 when a block cannot be had.
    C* Reserve(size_t cUnits);

    C* m_psz = nullptr;
    C m_szInline[N];
};

// Wide text in UTF-8.  The inline buffer holds 127 bytes and a terminator;
// longer texts take a block sized from their real UTF-8 length.  A failed
// conversion throws its Win32 error.
class WideToAnsi : public ConvBuffer<char, 128> {
public:
    explicit WideToAnsi(const wchar_t* szw);
};

// Wide text in UTF-8, for texts that leave the process as UTF-8 whatever the
// code page (flag files).  The buffer holds 4 bytes a character and 4 more:
// the inline one up to 31 characters, a block from malloc beyond.  Lone
// surrogates become U+FFFD.  A failed conversion throws its Win32 error.
class CWideToUtf8 : public ConvBuffer<char, 128> {
public:
    explicit CWideToUtf8(const wchar_t* szw);
};

// UTF-8 text as wide text (invalid bytes become U+FFFD).  The inline buffer
// holds 127 units and a terminator.  A failed conversion throws its Win32
// error.
class AnsiToWide : public ConvBuffer<wchar_t, 128> {
public:
    explicit AnsiToWide(const char* sz);
};

// Expands %name% references of the environment in szwX (null: QZSTD 1187
// "szwX").  A result longer than 1040 units, or a failed expansion, throws
// the Win32 error instead of returning a cut text.
std::wstring ExpandEnvStrings(const wchar_t* szwX);

}  // namespace QZSTD

// Decimal text, no grouping, "-" for negative values.
std::wstring QZSTD_NumberToWString(int32_t n);

// Parses the whole text as a 32-bit number (leading blanks, an optional
// sign, "0x" for hexadecimal, a leading 0 for octal).  False for a null or
// empty text, any character after the number, or a value outside the 32-bit
// signed range; *pn is then unchanged.
bool QZSTD_StrToInt32(const wchar_t* szw, int32_t* pn);

// Parses a number in the "C" locale; when the parse stops at a comma, the
// comma is also tried as a decimal point and the longer parse wins.  *ppEnd
// (when asked for) receives the position in szw where the parse ended.
double QZSTD_StrToDouble(const wchar_t* szw, const wchar_t** ppEnd);

// Empties wstrOut; when the text is not empty, copies nLength units (or the
// whole text for 0xFFFFFFFF, at most up to its zero) into a guarded buffer
// with a terminating zero, calls pfnTransform on the buffer with
// nLength + 1 units (CharUpperBuffW, say) and stores the buffer's text.
void QZSTD_TransformWString(const wchar_t* szw, std::wstring& wstrOut, DWORD nLength,
                            DWORD (*pfnTransform)(LPWSTR, DWORD));

// Two upper-case hexadecimal digits per byte, high nibble first; empty for
// null data or size 0.
std::wstring QZSTD_Bin2Hex(const void* pData, size_t cb);
// QZSTD_Bin2Hex of the chunk's used bytes.  Takes over one reference of the
// chunk, released in every case.  A null chunk is QZSTD 1187 "pData".
std::wstring QZSTD_Bin2HexChunk(QZSTD::MemoryChunk* pData);
