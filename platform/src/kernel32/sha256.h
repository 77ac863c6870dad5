// SHA-256 of a byte string (FIPS 180-4), for the fixed-length file names of
// long named objects.  Shared inside kernel32 (and with its tests).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace QZPLAT {

std::array<uint8_t, 32> Sha256(std::string_view bytes);

}  // namespace QZPLAT
