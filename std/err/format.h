// Message text helpers of the error module: the one formatting pass over a
// va_list, and lengths and cuts counted in UTF-16 units (the unit the
// message limits are stated in).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace QZERR {

// Formats szwFormat with args (Windows conversion rules).  args is read once
// through a copy; the caller's list stays usable.
std::wstring FormatErrorText(const wchar_t* szwFormat, va_list args);

// UTF-16 units of the text.
size_t TextUnits(const std::wstring& wstrText);

// Cuts the text to at most nUnits UTF-16 units, never inside a surrogate
// pair.
void CutToUnits(std::wstring& wstrText, size_t nUnits);

}  // namespace QZERR
