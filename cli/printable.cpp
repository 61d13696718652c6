/*
 * Escapes text one UTF-16 unit at a time, so surrogate pairs pass through unchanged.
 */
#include "printable.h"

namespace qbx::cli {

std::u16string Printable(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (const char16_t c : text) {
        switch (c) {
            case u'\n':
                out += u"\\n";
                continue;
            case u'\t':
                out += u"\\t";
                continue;
            case u'\r':
                out += u"\\r";
                continue;
            // Doubled, so a backslash followed by n stays distinct from an escaped newline.
            case u'\\':
                out += u"\\\\";
                continue;
            default:
                break;
        }
        // C0, DEL and C1: what a terminal would act on rather than show.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            constexpr char16_t kHex[] = u"0123456789ABCDEF";
            // Two digits are enough, as c is at most 0x9F here: 0x1B splits into 1 and B.
            out += {u'\\', u'x', kHex[c >> 4], kHex[c & 0xF]};
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace qbx::cli
