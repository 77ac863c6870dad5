// Framework strings and string arrays.
#include "std/base/heapstr.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <limits>

#include "std/base/fatal.h"
#include "std/base/heap.h"
#include "std/err/error.h"
#include "std/err/throw.h"

using QZSTD::HeapWString;

namespace {

// The default arguments are evaluated at the call, so the error carries the line that called this
// helper, not a line inside it.
[[noreturn]] void ThrowOutOfMemory(const char* szFile = __builtin_FILE(),
                                   int32_t nLine = __builtin_LINE()) {
    QZERR_throwError(L"QZSTD", QZERR::c_nStdNoMemory, {nullptr, szFile, nLine});
}

}  // namespace

// Copying stops at the source's zero or after nLength characters. For "ab" with length 5, two
// characters are copied, three are zeroed and index 5 gets the terminator. With a null source the
// characters stay uninitialised for the caller to fill.
wchar_t* QZSTD_AllocWString(const wchar_t* szwSource, int32_t nLength) {
    if (nLength < 0) {
        QZSTD_ThrowBadParam("nLength");
    }
    const size_t cch = static_cast<size_t>(nLength);
    // Proves at compile time that the size computation cannot wrap for the largest length.
    static_assert(HeapWString::BlockSize(std::numeric_limits<int32_t>::max()) <
                  std::numeric_limits<size_t>::max());
    auto* pString = static_cast<HeapWString*>(QZSTD_HeapAlloc(HeapWString::BlockSize(cch)));
    if (pString == nullptr) {
        ThrowOutOfMemory();
    }
    pString->m_nMagic = HeapWString::c_nMagic;
    pString->m_nLength = nLength;
    if (szwSource != nullptr) {
        const size_t cchCopied = wcsnlen(szwSource, cch);
        std::wmemcpy(pString->m_szw, szwSource, cchCopied);
        std::wmemset(pString->m_szw + cchCopied, L'\0', cch - cchCopied);
    }
    pString->m_szw[cch] = L'\0';
    return pString->m_szw;
}

void QZSTD_AssignWString(wchar_t** ppwstr, const wchar_t* szwSource) {
    if (szwSource == nullptr) {
        QZSTD_ThrowBadParam("szwSource");
    }
    const size_t cch = std::wcslen(szwSource);
    // The header stores the length as int32_t, so a longer string cannot be represented.
    if (cch > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        ThrowOutOfMemory();
    }
    // Copy first, free afterwards: szwSource may be the held string itself, and a failed
    // allocation leaves that string in place.
    wchar_t* pNew = QZSTD_AllocWString(szwSource, static_cast<int32_t>(cch));
    QZSTD_FreeWString(ppwstr);
    *ppwstr = pNew;
}

void QZSTD_FreeWString(wchar_t** ppwstr) noexcept {
    if (*ppwstr == nullptr) {
        return;
    }
    HeapWString* pString = HeapWString::FromChars(*ppwstr);
    const HANDLE hHeap = QZSTD_GetFrameworkHeap();
    // The order matters: the header is read only after the heap has confirmed the block.
    if (hHeap == nullptr || !HeapValidate(hHeap, 0, pString) ||
        pString->m_nMagic != HeapWString::c_nMagic || pString->m_nLength < 0) {
        QZSTD_FatalTrap();
    }
    // A stale pointer to this block should no longer find a valid magic number.
    pString->m_nMagic = 0;
    QZSTD_HeapFree(pString);
    *ppwstr = nullptr;
}

// The array must be empty on entry, since overwriting a held pointer would leak its strings.
void QZSTD_AllocWStringArray(int32_t nCount, QZSTD::WStringArray& arr) {
    if (arr.m_pwstr != nullptr) {
        QZSTD_ThrowBadParam("arr.m_pwstr");
    }
    if (arr.m_nwstr != 0) {
        QZSTD_ThrowBadParam("arr.m_nwstr");
    }
    if (nCount < 0) {
        QZSTD_ThrowBadParam("nCount");
    }
    // One slot more than nCount holds the closing null; widening before the addition avoids
    // int32_t overflow.
    const size_t nSlots = static_cast<size_t>(nCount) + 1;
    auto** ppStrings = static_cast<wchar_t**>(QZSTD_HeapAlloc(nSlots * sizeof(wchar_t*)));
    if (ppStrings == nullptr) {
        ThrowOutOfMemory();
    }
    // Unassigned slots must be null, because QZSTD_FreeWStringArray passes each counted slot to
    // QZSTD_FreeWString.
    for (size_t i = 0; i < nSlots; ++i) {
        ppStrings[i] = nullptr;
    }
    arr.m_pwstr = ppStrings;
    arr.m_nwstr = nCount;
}

void QZSTD_FreeWStringArray(QZSTD::WStringArray& arr) noexcept {
    if (arr.m_pwstr != nullptr) {
        for (int32_t i = 0; i < arr.m_nwstr; ++i) {
            QZSTD_FreeWString(&arr.m_pwstr[i]);
        }
        QZSTD_HeapFree(arr.m_pwstr);
    }
    // Resetting both fields lets the array be allocated again or freed twice.
    arr.m_pwstr = nullptr;
    arr.m_nwstr = 0;
}
