/*
 * Converts between Windows-1251 and UTF-16 through two lookup tables, which the first conversion
 * in either direction fills by passing all 256 byte values through iconv. Both directions then
 * share those read-only tables and make no further iconv calls. Each input element yields exactly
 * one output element, with U+FFFD or '?' where no mapping exists.
 */
#include "cp1251.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <unordered_map>

namespace qbx {
namespace {

constexpr char16_t kReplacement = u'\uFFFD';

// The code page is taken from glibc's iconv once, byte by byte, so there is no hand-written table to
// get wrong; afterwards decoding is a lookup.
struct Cp1251Tables {
    std::array<char16_t, 256> to_utf16{};
    std::unordered_map<char16_t, char> from_utf16;

    Cp1251Tables() {
        iconv_t cd = iconv_open("UTF-16LE", "CP1251");
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error("iconv cannot convert from CP1251 (glibc gconv modules missing?)");
        }
        for (int b = 0; b < 256; ++b) {
            char in = static_cast<char>(b);
            unsigned char out[4] = {};
            char* in_ptr = &in;
            size_t in_left = 1;
            char* out_ptr = reinterpret_cast<char*>(out);
            size_t out_left = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset shift state after a failed byte
            size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
            char16_t unit = kReplacement;
            if (rc != static_cast<size_t>(-1) && sizeof out - out_left == 2) {
                // UTF-16LE puts the low byte first: 0xC0 comes out as 10 04, giving 0x0410.
                unit = static_cast<char16_t>(out[0] | (out[1] << 8));
            }
            to_utf16[static_cast<size_t>(b)] = unit;
            // An unmapped byte stays out of the reverse map, so encoding U+FFFD finds nothing and
            // gives '?'.
            if (unit != kReplacement) from_utf16.emplace(unit, static_cast<char>(b));
        }
        iconv_close(cd);
    }
};

// Concurrent first callers wait for one construction; if it throws, the next call tries again.
const Cp1251Tables& Tables() {
    static const Cp1251Tables tables;
    return tables;
}

}  // namespace

std::u16string DecodeCp1251(std::string_view bytes) {
    const auto& table = Tables().to_utf16;
    std::u16string text;
    text.reserve(bytes.size());
    // Where char is signed, 0xC0 is -64; the cast makes it index 192.
    for (char c : bytes) text.push_back(table[static_cast<unsigned char>(c)]);
    return text;
}

std::string EncodeCp1251(std::u16string_view text) {
    const auto& table = Tables().from_utf16;
    std::string bytes;
    bytes.reserve(text.size());
    for (char16_t unit : text) {
        auto it = table.find(unit);
        bytes.push_back(it == table.end() ? '?' : it->second);
    }
    return bytes;
}

}  // namespace qbx
