// UUIDs: from the system's generator, with OpenSSL's random method as the
// fall-back.
#pragma once

#include <windows.h>

#include <string>

namespace QZSTD {

// A new UUID from the system's generator, or, when that fails, from
// OpenSSL's current random method.  When both fail the process stops
// fatally: a program that cannot make identifiers does not go on.
void QZSTD_UuidCreate(UUID* pUuid) noexcept;

}  // namespace QZSTD

// A new UUID as text: lower-case hexadecimal groups 8-4-4-4-12 with hyphens,
// no braces.  A failing conversion throws its status as a Win32 error.
std::wstring QZSTD_CreateUuidString();
