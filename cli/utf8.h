// UTF-8 at the command line's edges: arguments come in as UTF-8 and everything printed goes out as
// UTF-8, while the mark logic speaks UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace qbx::cli {

// A malformed sequence (stray continuation byte, overlong form, surrogate, past U+10FFFF, cut short)
// becomes one U+FFFD, so a bad argument is refused by name rather than read as another.
std::u16string DecodeUtf8(std::string_view bytes);

// A lone surrogate becomes U+FFFD.
std::string EncodeUtf8(std::u16string_view text);

}  // namespace qbx::cli
