/*
 * Formats error text and measures or shortens it in UTF-16 units, whatever the width of wchar_t.
 */
#include "format.h"

#include "platform/utf.h"
#include "platform/wformat.h"

namespace QZERR {

std::wstring FormatErrorText(const wchar_t* szwFormat, va_list args) {
    std::wstring wstrText;
    QZPLAT::WFormatV(wstrText, szwFormat, args);
    return wstrText;
}

size_t TextUnits(const std::wstring& wstrText) { return QZPLAT::Utf16Length(wstrText); }

void CutToUnits(std::wstring& wstrText, size_t nUnits) {
    size_t nUsed = 0;
    for (size_t i = 0; i < wstrText.size(); ++i) {
        const uint32_t c = static_cast<uint32_t>(wstrText[i]);
        // A character above 0xFFFF needs two units. With a limit of 3, two plain letters followed
        // by such a character give 2 + 2 > 3, so only the letters stay.
        const size_t nWidth = c > 0xFFFFu && c <= 0x10FFFFu ? 2 : 1;
        if (nUsed + nWidth > nUnits) {
            wstrText.resize(i);
            return;
        }
        nUsed += nWidth;
    }
}

}  // namespace QZERR
