/*
 * Copies the caption into a new string, less one closing colon.
 */
#include "label_names.h"

namespace qbx::form {

std::u16string NameFromLabel(std::u16string_view caption) {
    if (caption.ends_with(u':')) caption.remove_suffix(1);
    return std::u16string(caption);
}

}  // namespace qbx::form
