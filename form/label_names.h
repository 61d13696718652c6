// The name a screen reader reads for a control that a label stands for: the label's caption as the
// operator sees it, less the colon that only leads the eye to the control ("Список крейтов:" names the
// list "Список крейтов"). Without it a list has no name and both mode boxes would be read by their
// current entry ("Внутренняя"), which says nothing of which box it is.
#pragma once

#include <string>
#include <string_view>

namespace qbx::form {

std::u16string NameFromLabel(std::u16string_view caption);

// What a screen reader adds to the crate list's name when the operator enters it with no line
// selected; with a line selected it reads that line.
inline constexpr std::u16string_view kNoCrateSelected = u"Крейт не выбран";

}  // namespace qbx::form
