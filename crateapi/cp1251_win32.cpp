#include "cp1251.h"

#include <windows.h>

#include <stdexcept>

namespace qbx {
namespace {

constexpr UINT kCodePage = 1251;
constexpr char16_t kReplacement = u'\uFFFD';

// Windows fills the one hole of the code page (byte 0x98) with the C1 control of the same number.
// No defined byte of Windows-1251 maps into the C1 range, so a C1 control is never a character of it.
constexpr bool IsC1Control(char16_t unit) {
    return unit >= 0x80 && unit <= 0x9F;
}
constexpr bool IsSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDFFF;
}

// The texts are serials and error messages, far below int's range; a longer one is a caller's bug.
int CheckedLength(size_t size) {
    if (size > 0x7FFFFFFF) throw std::length_error("text too long for the Windows code-page calls");
    return static_cast<int>(size);
}

}  // namespace

std::u16string DecodeCp1251(std::string_view bytes) {
    if (bytes.empty()) return {};
    const int length = CheckedLength(bytes.size());
    // A single-byte code page: one UTF-16 unit per byte.
    std::u16string text(bytes.size(), u'\0');
    const int written = MultiByteToWideChar(kCodePage, 0, bytes.data(), length,
                                            reinterpret_cast<wchar_t*>(text.data()), length);
    if (written != length) throw std::runtime_error("MultiByteToWideChar(1251) failed");
    for (char16_t& unit : text) {
        if (IsC1Control(unit)) unit = kReplacement;
    }
    return text;
}

std::string EncodeCp1251(std::u16string_view text) {
    if (text.empty()) return {};
    const int length = CheckedLength(text.size());
    // One byte per code unit, as on every platform: a surrogate (half of a character outside the
    // BMP) and a C1 control have no byte of their own and become '?' before the call sees them.
    std::u16string units(text);
    for (char16_t& unit : units) {
        if (IsSurrogate(unit) || IsC1Control(unit)) unit = u'?';
    }
    std::string bytes(units.size(), '\0');
    // No best fit: a character the page lacks becomes '?', never a look-alike letter.
    BOOL used_default = FALSE;
    const int written =
        WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, reinterpret_cast<const wchar_t*>(units.data()),
                            length, bytes.data(), length, "?", &used_default);
    if (written != length) throw std::runtime_error("WideCharToMultiByte(1251) failed");
    return bytes;
}

}  // namespace qbx
