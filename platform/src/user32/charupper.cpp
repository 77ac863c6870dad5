// CharUpperBuffW: upper-casing in place, independent of the process locale
// (the layer's fixed mapping, platform/utf.h).  One code point maps to one
// code point; characters whose upper case is longer (U+00DF) stay as they are.
#include "platform/utf.h"
#include "win/text.h"

extern "C" DWORD CharUpperBuffW(LPWSTR lpsz, DWORD cchLength) {
    if (lpsz == nullptr) return 0;
    for (DWORD i = 0; i < cchLength; ++i) lpsz[i] = QZPLAT::ToUpperInvariant(lpsz[i]);
    return cchLength;
}
