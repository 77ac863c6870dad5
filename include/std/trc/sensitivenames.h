// Names whose values are never shown in traces and logs: the environment dump
// of trace banners and the params logger write such an entry as its name, "="
// and "*".
#pragma once

#include <string_view>

namespace QZSTD {

// True when szwName is sensitive: one of the known names, or a name that
// contains PASSWORD, PASSWD, SECRET, TOKEN, APIKEY, API_KEY, CREDENTIAL or
// PRIVATE.  Case does not matter.
bool IsSensitiveName(std::wstring_view wsvName) noexcept;

}  // namespace QZSTD
