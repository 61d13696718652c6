/*
 * Converts text between UTF-8 and UTF-16 without ever reporting an error: whatever cannot be
 * decoded or encoded becomes U+FFFD. Both directions work one code point at a time, validating it
 * first and then handing it to the Append overload for the output string. The Append overloads
 * check nothing themselves, so callers must pass a code point up to 0x10FFFF that is no surrogate.
 */
#include "utf8.h"

namespace qbx::cli {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void Append(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // The remaining 20 bits split into two halves of ten. U+1F600 leaves 0xF600, giving 0xD83D
        // and 0xDE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

void Append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool IsSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

}  // namespace

std::u16string DecodeUtf8(std::string_view bytes) {
    std::u16string out;
    // Enough for any input, as no sequence yields more UTF-16 units than it has bytes.
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        size_t length = 0;
        char32_t c = 0;
        char32_t least = 0;  // the smallest code point this length may carry; below it is overlong
        if (lead < 0x80) {
            length = 1, c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, c = lead & 0x1Fu, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, c = lead & 0x0Fu, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, c = lead & 0x07u, least = 0x10000;
        } else {
            // A continuation byte without a lead, or a byte from 0xF8 up, is replaced on its own.
            Append(out, kReplacement);
            ++i;
            continue;
        }
        size_t taken = 1;
        // Stopping at the first byte that is not a continuation leaves it for the next round, so
        // in D0 7A the z is kept.
        while (taken < length && i + taken < bytes.size() &&
               (static_cast<unsigned char>(bytes[i + taken]) & 0xC0) == 0x80) {
            c = (c << 6) | (static_cast<unsigned char>(bytes[i + taken]) & 0x3Fu);
            ++taken;
        }
        // The bytes taken are skipped even when the result is rejected, so they produce one
        // replacement together.
        if (taken < length || c < least || c > 0x10FFFF || IsSurrogate(c)) c = kReplacement;
        Append(out, c);
        i += taken;
    }
    return out;
}

std::string EncodeUtf8(std::u16string_view text) {
    std::string out;
    // Only a lower bound: one unit can need three bytes, and the string then grows.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            // Steps over the low surrogate, which would otherwise be read again as a lone one.
            ++i;
        } else if (IsSurrogate(c)) {
            c = kReplacement;
        }
        Append(out, c);
    }
    return out;
}

}  // namespace qbx::cli
