#include "cp1251.h"

#include <array>
#include <cstddef>

namespace qbx {
namespace {

constexpr char16_t kReplacement = u'\uFFFD';

// Bytes 0x00..0x7F are ASCII. Of the upper half, 0x80..0xBF hold the letters of the other Cyrillic
// alphabets, punctuation and signs, with 0x98 left undefined; 0xC0..0xFF are А..я in order. A table
// rather than the system's converter: on Linux that is iconv, which loads two conversion modules into
// every process that prints a library text, and on Windows the code-page calls, which fill the hole
// at 0x98 with a C1 control. The unit tests hold the table to both.
constexpr std::array<char16_t, 64> kSigns = {
    u'\u0402',    u'\u0403', u'\u201A', u'\u0453', u'\u201E', u'\u2026', u'\u2020', u'\u2021',  // 0x80
    u'\u20AC',    u'\u2030', u'\u0409', u'\u2039', u'\u040A', u'\u040C', u'\u040B', u'\u040F',  // 0x88
    u'\u0452',    u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',  // 0x90
    kReplacement, u'\u2122', u'\u0459', u'\u203A', u'\u045A', u'\u045C', u'\u045B', u'\u045F',  // 0x98
    u'\u00A0',    u'\u040E', u'\u045E', u'\u0408', u'\u00A4', u'\u0490', u'\u00A6', u'\u00A7',  // 0xA0
    u'\u0401',    u'\u00A9', u'\u0404', u'\u00AB', u'\u00AC', u'\u00AD', u'\u00AE', u'\u0407',  // 0xA8
    u'\u00B0',    u'\u00B1', u'\u0406', u'\u0456', u'\u0491', u'\u00B5', u'\u00B6', u'\u00B7',  // 0xB0
    u'\u0451',    u'\u2116', u'\u0454', u'\u00BB', u'\u0458', u'\u0405', u'\u0455', u'\u0457',  // 0xB8
};
constexpr char16_t kCapitalA = u'\u0410';

// The upper half, byte 0x80 + i at index i.
constexpr std::array<char16_t, 128> kUpperHalf = [] {
    std::array<char16_t, 128> table{};
    for (size_t i = 0; i < kSigns.size(); ++i) table[i] = kSigns[i];
    for (size_t i = kSigns.size(); i < table.size(); ++i)
        table[i] = static_cast<char16_t>(kCapitalA + (i - kSigns.size()));
    return table;
}();

char16_t Decode(unsigned char byte) {
    return byte < 0x80 ? char16_t{byte} : kUpperHalf[byte - 0x80u];
}

char Encode(char16_t unit) {
    if (unit < 0x80) return static_cast<char>(unit);
    // The replacement character stands for the undefined byte; it has no byte of its own.
    if (unit == kReplacement) return '?';
    for (size_t i = 0; i < kUpperHalf.size(); ++i) {
        if (kUpperHalf[i] == unit) return static_cast<char>(0x80 + i);
    }
    return '?';
}

}  // namespace

std::u16string DecodeCp1251(std::string_view bytes) {
    std::u16string text;
    text.reserve(bytes.size());
    for (char c : bytes) text.push_back(Decode(static_cast<unsigned char>(c)));
    return text;
}

std::string EncodeCp1251(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (char16_t unit : text) bytes.push_back(Encode(unit));
    return bytes;
}

}  // namespace qbx
