// Windows-1251, the 8-bit code page in which the crate library speaks (serials and error texts).
#pragma once

#include <string>
#include <string_view>

namespace qbx {

// Each byte becomes one UTF-16 code unit; a byte that Windows-1251 leaves undefined becomes U+FFFD.
std::u16string DecodeCp1251(std::string_view bytes);

// Each code unit becomes one byte; a character that Windows-1251 cannot hold becomes '?'.
std::string EncodeCp1251(std::u16string_view text);

}  // namespace qbx
