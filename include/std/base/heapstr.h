// Framework strings and string arrays on the framework heap.
//
// A framework string is one heap block: a header with a magic word and the
// length, then the characters and a terminating zero.  Holders keep a
// pointer to the characters.  The magic is cleared just before the block is
// freed; freeing checks with the heap that the block is live and that its
// header is intact, and stops fatally otherwise.  A string must be freed
// while the heap is attached.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QZSTD {

struct HeapWString {
    static constexpr int32_t c_nMagic = 0x0F4B78C3;

    int32_t m_nMagic;
    int32_t m_nLength;  // characters, never negative
    wchar_t m_szw[1];   // m_nLength characters and a terminating zero

    static HeapWString* FromChars(const wchar_t* pwstr) noexcept {
        return reinterpret_cast<HeapWString*>(
            const_cast<char*>(reinterpret_cast<const char*>(pwstr) - offsetof(HeapWString, m_szw)));
    }
    // Bytes of the block of a string of nLength characters.
    static constexpr size_t BlockSize(size_t nLength) noexcept {
        return offsetof(HeapWString, m_szw) + sizeof(wchar_t) * (nLength + 1);
    }
};

static_assert(offsetof(HeapWString, m_szw) == 8);

// count + 1 framework-string pointers (all null at allocation) and the count.
struct WStringArray {
    wchar_t** m_pwstr = nullptr;
    int32_t m_nwstr = 0;
};

}  // namespace QZSTD

// A new framework string of nLength characters; returns its characters.  At
// most nLength characters are copied from szwSource: a zero in the source
// ends the copy and the rest is zero; a null source leaves the characters as
// allocated.  A negative length is QZSTD 1187 "nLength"; no memory is QZSTD
// 1183.
wchar_t* QZSTD_AllocWString(const wchar_t* szwSource, int32_t nLength);
// *ppwstr becomes a new string with szwSource's characters up to its zero;
// the string held before is freed afterwards (so the source may be it).  A
// null source is QZSTD 1187 "szwSource".
void QZSTD_AssignWString(wchar_t** ppwstr, const wchar_t* szwSource);
// Frees the string *ppwstr holds (if any) and holds null.  A block the heap
// does not know, a header without the magic or with a negative length is a
// fatal stop.
void QZSTD_FreeWString(wchar_t** ppwstr) noexcept;
// The length stored in the string's header.
inline int32_t QZSTD_GetWStringLength(const wchar_t* pwstr) noexcept {
    return pwstr != nullptr ? QZSTD::HeapWString::FromChars(pwstr)->m_nLength : 0;
}

// arr must be empty (else QZSTD 1187 "arr.m_pwstr" or "arr.m_nwstr"); a
// negative count is QZSTD 1187 "nCount"; no memory is QZSTD 1183.
void QZSTD_AllocWStringArray(int32_t nCount, QZSTD::WStringArray& arr);
// Frees every string of the array (each checked as QZSTD_FreeWString does),
// then the pointer array, and empties the record.
void QZSTD_FreeWStringArray(QZSTD::WStringArray& arr) noexcept;
