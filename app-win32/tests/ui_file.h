// Reads what the Windows form table must agree with out of the Qt form (a Qt Designer .ui file): the
// form's size, caption and font, each control's class, name, geometry, text and entries, and the tab
// stops. Enough XML for the files Designer writes: elements, attributes, text, the five entities.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qbx::win32::test {

struct UiRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const UiRect&) const = default;
};

struct UiWidget {
    std::string class_name;
    std::string name;
    UiRect geometry;
    std::string text;                // UTF-8, as in the file
    std::vector<std::string> items;  // of a combo box
    int current_index = -1;
    bool editable = false;
};

struct UiForm {
    UiRect geometry;
    std::string window_title;
    std::string font_family;
    int font_point_size = 0;
    std::vector<UiWidget> widgets;  // the top-level widget's children, in file order
    std::vector<std::string> tab_stops;
};

// Throws std::runtime_error when the file cannot be read or is not a form.
UiForm ReadUiFile(const std::string& path);

}  // namespace qbx::win32::test
