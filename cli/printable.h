// Text the tool did not write itself (a serial a server lists, an argument it refuses) as one line of
// printable characters, so that what reaches a terminal or a script's line reader is what was sent.
#pragma once

#include <string>
#include <string_view>

namespace qbx::cli {

// Control characters become \n, \t, \r or \xNN, and a backslash \\, as the crate server writes what
// it quotes of a crates file; everything else, Cyrillic included, stays as it is.
std::u16string Printable(std::u16string_view text);

}  // namespace qbx::cli
