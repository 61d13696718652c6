// The main window's form: the ten controls with their kinds, places at 96 dpi, tab order and texts, and
// the window's own size, caption and font. The window is built from this table alone, and a test
// holds it against the Qt form (app/qbxnb_marks.ui), so the two windows show the same form.
#pragma once

#include <windows.h>

#include <array>

namespace qbx::win32 {

// A standard Windows control: its window class and the styles it gets beyond WS_CHILD | WS_VISIBLE.
struct ControlKind {
    const wchar_t* window_class;
    DWORD style;
    DWORD ex_style;
};

// A label: one line of plain text that takes no focus.
inline constexpr ControlKind kLabel{L"STATIC", SS_LEFTNOWORDWRAP, 0};
// One selected line at most, lines in the order they were added, the exact height asked for.
inline constexpr ControlKind kListBox{L"LISTBOX", WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                                      WS_EX_CLIENTEDGE};
// An editable drop-down box: text can be typed in, so it may show no entry at all.
inline constexpr ControlKind kComboBox{L"COMBOBOX", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL,
                                       0};
// A push button draws its caption within its frame less the text margins it reports
// (BCM_GETTEXTMARGIN): with visual styles, the theme's content area; without, inside its 3-D edge of
// SM_CXEDGE pixels on either side.
inline constexpr ControlKind kButton{L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 0};

enum class Contents { Text, Empty, ModeEntries };

struct FormControl {
    const char* name;
    const ControlKind* kind;
    // Client pixels at 96 dpi; for a combo box, its closed height. A label is widened to its text
    // where the font at hand draws it wider (its width is what Windows' Tahoma needs), as far as the
    // next control to its right.
    int left, top, width, height;
    int tab_order;  // -1: takes no focus
    Contents contents;
    const wchar_t* text;  // caption; a mode box lists qbx::kMarkModes and shows entry 0
    // A label: the control it stands for, which is made right after it and named by its caption.
    const char* buddy = nullptr;
};

inline constexpr int kNoTabStop = -1;

inline constexpr std::array<FormControl, 10> kMainFormControls{{
    {"lbl1", &kLabel, 16, 8, 85, 13, kNoTabStop, Contents::Text, L"Список крейтов:", "lstCrates"},
    {"lstCrates", &kListBox, 16, 24, 313, 113, 3, Contents::Empty, nullptr},
    {"btnRefreshCratesList", &kButton, 336, 24, 153, 25, 4, Contents::Text, L"Обновить список крейтов"},
    {"lbl2", &kLabel, 24, 144, 124, 13, kNoTabStop, Contents::Text, L"Режим секундных меток",
     "cbbSecondMarkMode"},
    {"cbbSecondMarkMode", &kComboBox, 176, 144, 153, 21, 1, Contents::ModeEntries, nullptr},
    {"btnStartSecondMarsk", &kButton, 336, 144, 153, 25, 0, Contents::Text, L"Запуск секундных меток"},
    {"btnStopSecondMarks", &kButton, 336, 176, 153, 25, 2, Contents::Text, L"Останов секундных меток"},
    {"lbl3", &kLabel, 24, 208, 97, 13, kNoTabStop, Contents::Text, L"Режим метки старт", "cbbStartMarkMode"},
    {"cbbStartMarkMode", &kComboBox, 176, 208, 153, 21, 5, Contents::ModeEntries, nullptr},
    {"btnMakeStartMark", &kButton, 336, 208, 153, 25, 6, Contents::Text, L"Генерация метки СТАРТ"},
}};

// Control identifiers: the index in kMainFormControls plus this base, clear of IDOK and IDCANCEL, which
// the dialog keys send.
inline constexpr int kFirstControlId = 100;

struct FormWindow {
    int client_width, client_height;  // at 96 dpi
    const wchar_t* caption;
    const wchar_t* font_face;
    int font_height;  // LOGFONT height at 96 dpi: negative, the character height in pixels
    int text_height;  // of a line of text in that font, as in a list line
    int base_dpi;
};

inline constexpr FormWindow kMainForm{545, 274, L"qbxnb marks", L"Tahoma", -11, 13, 96};

}  // namespace qbx::win32
