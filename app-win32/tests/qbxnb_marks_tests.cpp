// The Windows main window against the crate library's test double: the form as the Qt form has it,
// the window operations with the meaning the mark logic expects, the dialog keys, and each button
// driving the right library call. Clicks and keys are the messages Windows would send; the controls
// are read back with their own messages.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "mark_control.h"
#include "message_box_catcher.h"
#include "qbxapi_double.h"
#include "qbxnb_marks.h"
#include "ui_file.h"

namespace qbx::win32::test {
namespace {

using qbx::test::Script;
using Lines = std::vector<std::u16string>;

const std::u16string kServerFailed = u"Не удалось установить связь с сервером: ";
const std::u16string kListFailed = u"Не удалось получить список крейтов: ";
const std::u16string kCrateFailed = u"Не удалось установить связь с крейтом: ";
const std::u16string kStartFailed = u"Не удалось запустить синхрометки: ";
const std::u16string kStopFailed = u"Не удалось остановить синхрометки: ";
const std::u16string kStartMarkFailed = u"Не удалось сгенерировать метку СТАРТ: ";

using qbx::test::CallTrace;
using qbx::test::ErrorText;
using qbx::test::TwoCrates;

std::u16string U16(const std::wstring& text) {
    return std::u16string(text.begin(), text.end());
}

std::u16string Utf8ToU16(const std::string& text) {
    if (text.empty()) return {};
    std::wstring wide(text.size(), L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(
        CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), static_cast<int>(wide.size()))));
    return U16(wide);
}

std::u16string TextOf(HWND window) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return U16(text);
}

std::u16string ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    std::wstring upper(name);
    CharUpperW(upper.data());
    return U16(upper);
}

Lines ListLines(HWND list) {
    Lines lines;
    const auto count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        std::wstring line(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
        line.resize(
            static_cast<size_t>(SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()))));
        lines.push_back(U16(line));
    }
    return lines;
}

Lines BoxEntries(HWND box) {
    Lines entries;
    const auto count = static_cast<int>(SendMessageW(box, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        std::wstring entry(static_cast<size_t>(SendMessageW(box, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
        entry.resize(
            static_cast<size_t>(SendMessageW(box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry.data()))));
        entries.push_back(U16(entry));
    }
    return entries;
}

Lines ModeEntries() {
    Lines entries;
    for (const qbx::MarkMode& mode : qbx::kMarkModes) entries.emplace_back(mode.entry);
    return entries;
}

// How wide the control's caption is drawn in its own font.
int TextWidth(HWND control) {
    const std::wstring text(reinterpret_cast<const wchar_t*>(TextOf(control).c_str()));
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return static_cast<int>(size.cx);
}

// Where a control lies in its window's client area.
RECT ClientRectIn(HWND control, HWND form) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(HWND_DESKTOP, form, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Hands on everything queued for this thread as the program's message loop does; bounded, because a
// window that keeps posting to itself must not hang the test.
void Pump(HWND form) {
    MSG message;
    for (int i = 0; i < 10000 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
        DispatchFormMessage(form, message);
    }
}

// The form's control that holds the keyboard focus (a mode box, when the focus is in its edit field).
HWND FocusedControl(HWND form) {
    HWND w = GetFocus();
    while (w && GetParent(w) && GetParent(w) != form) w = GetParent(w);
    return w && GetParent(w) == form ? w : nullptr;
}

void Key(HWND form, UINT vk, bool shift = false) {
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(keys);
    HWND target = GetFocus();
    const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    PostMessageW(target, WM_KEYDOWN, vk, static_cast<LPARAM>(1 | (scan << 16)));
    PostMessageW(target, WM_KEYUP, vk, static_cast<LPARAM>(1 | (scan << 16) | (3u << 30)));
    Pump(form);
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
}

// Types text into whatever has the keyboard focus, one character at a time.
void Type(HWND form, const std::u16string& text) {
    for (char16_t ch : text) {
        PostMessageW(GetFocus(), WM_CHAR, ch, 1);
        Pump(form);
    }
}

void Click(HWND control, POINT at) {
    const LPARAM where = MAKELPARAM(at.x, at.y);
    SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, where);
    SendMessageW(control, WM_LBUTTONUP, 0, where);
}

void ClickCentre(HWND control) {
    RECT r;
    GetClientRect(control, &r);
    Click(control, {r.right / 2, r.bottom / 2});
}

void ClickLine(HWND list, int line) {
    RECT r;
    ASSERT_NE(SendMessageW(list, LB_GETITEMRECT, line, reinterpret_cast<LPARAM>(&r)), LB_ERR);
    Click(list, {(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

void ExpectErrorBox(const CaughtReport& r, HWND form) {
    EXPECT_TRUE(r.error_icon);
    EXPECT_EQ(r.buttons, std::vector<int>{IDOK});
    EXPECT_EQ(r.owner, form);
    EXPECT_TRUE(r.owner_disabled) << "the box is not modal";
}

class Win32Window : public ::testing::Test {
  protected:
    // The program does this in its main; the controls of common controls 6 need it.
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
    }
    void SetUp() override { qbx::test::Reset(); }

    // The window as the program makes it, hidden; nullptr (and a failed check) when it cannot be made.
    std::unique_ptr<TMainForm> MakeForm() {
        std::wstring failure;
        auto form = TMainForm::Create(GetModuleHandleW(nullptr), failure);
        EXPECT_TRUE(form) << std::string(failure.begin(), failure.end());
        return form;
    }

    // The window made, then shown and active, as the program has it once it runs its message loop.
    std::unique_ptr<TMainForm> MakeShownForm() {
        auto form = MakeForm();
        if (form) ShowAndActivate(*form);
        return form;
    }

    void ShowAndActivate(TMainForm& form) {
        ShowWindow(form.Handle(), SW_SHOW);
        SetForegroundWindow(form.Handle());
        Pump(form.Handle());
        ASSERT_TRUE(IsWindowVisible(form.Handle()));
        ASSERT_EQ(GetActiveWindow(), form.Handle());
    }

    void Select(TMainForm& form, const char* box, int entry) {
        SendMessageW(form.Control(box), CB_SETCURSEL, entry, 0);
    }
};

// The Qt form and this window's table describe the same form: one cannot change without the other.
TEST_F(Win32Window, FormTableMatchesTheQtForm) {
    const UiForm ui = ReadUiFile(QBX_QT_FORM_FILE);
    EXPECT_EQ(ui.geometry, (UiRect{0, 0, kMainForm.client_width, kMainForm.client_height}));
    EXPECT_EQ(Utf8ToU16(ui.window_title), U16(kMainForm.caption));
    EXPECT_EQ(Utf8ToU16(ui.font_family), U16(kMainForm.font_face));
    // Points at 96 dpi to the pixel height that a negative LOGFONT height asks for.
    EXPECT_EQ(-MulDiv(ui.font_point_size, kMainForm.base_dpi, 72), kMainForm.font_height);

    struct KindName {
        const char* qt_class;
        const ControlKind* kind;
    };
    const KindName kinds[] = {{"QLabel", &kLabel},
                              {"QListWidget", &kListBox},
                              {"QComboBox", &kComboBox},
                              {"QPushButton", &kButton}};
    ASSERT_EQ(ui.widgets.size(), kMainFormControls.size());
    for (const UiWidget& w : ui.widgets) {
        SCOPED_TRACE(w.name);
        const FormControl* item = nullptr;
        for (const FormControl& s : kMainFormControls) {
            if (w.name == s.name) item = &s;
        }
        ASSERT_TRUE(item) << "no row in the form table";
        const ControlKind* kind = nullptr;
        for (const KindName& k : kinds) {
            if (w.class_name == k.qt_class) kind = k.kind;
        }
        EXPECT_EQ(kind, item->kind) << w.class_name;
        EXPECT_EQ(w.geometry, (UiRect{item->left, item->top, item->width, item->height}));
        if (item->contents == Contents::ModeEntries) {
            // Both windows fill their mode boxes from the one table of modes at start.
            EXPECT_TRUE(w.items.empty()) << "the form lists mode entries of its own";
            EXPECT_TRUE(w.editable);
        } else {
            EXPECT_EQ(Utf8ToU16(w.text), item->text ? U16(item->text) : u"");
        }
    }

    std::vector<std::string> tab_order(kMainFormControls.size());
    size_t stops = 0;
    for (const FormControl& s : kMainFormControls) {
        if (s.tab_order == kNoTabStop) continue;
        ASSERT_LT(static_cast<size_t>(s.tab_order), tab_order.size()) << s.name;
        tab_order[static_cast<size_t>(s.tab_order)] = s.name;
        ++stops;
    }
    tab_order.resize(stops);
    EXPECT_EQ(tab_order, ui.tab_stops);
}

// The window made from the table: each control of the right class and style, in its place at 96 dpi,
// with its text, the font, and nothing else on the form.
TEST_F(Win32Window, ControlsAsTheFormDescribes) {
    auto form = MakeForm();
    ASSERT_TRUE(form);
    HWND window = form->Handle();
    for (const FormControl& item : kMainFormControls) {
        SCOPED_TRACE(item.name);
        HWND c = form->Control(item.name);
        ASSERT_TRUE(c);
        EXPECT_EQ(ClassOf(c), U16(item.kind->window_class));
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(c, GWL_STYLE));
        // Scroll bars come and go with the contents; the other styles stay as made.
        const DWORD kept = item.kind->style & ~static_cast<DWORD>(WS_VSCROLL | WS_HSCROLL);
        EXPECT_EQ(style & kept, kept);
        EXPECT_EQ((style & WS_TABSTOP) != 0, item.tab_order != kNoTabStop);
        const RECT r = ClientRectIn(c, window);
        EXPECT_EQ(r.left, item.left);
        EXPECT_EQ(r.top, item.top);
        EXPECT_EQ(r.bottom - r.top, item.height);
        if (item.kind == &kLabel) {
            // As designed, or as wide as its text where this font draws it wider: never cut off.
            const int text = TextWidth(c);
            EXPECT_GE(r.right - r.left, item.width);
            EXPECT_GE(r.right - r.left, text);
            EXPECT_TRUE(r.right - r.left == item.width || r.right - r.left == text);
        } else {
            EXPECT_EQ(r.right - r.left, item.width);
            EXPECT_LE(TextWidth(c), item.width) << "caption cut off";
        }

        LOGFONTW font{};
        ASSERT_TRUE(
            GetObjectW(reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0)), sizeof font, &font));
        EXPECT_EQ(font.lfHeight, kMainForm.font_height);
        EXPECT_STREQ(font.lfFaceName, kMainForm.font_face);

        if (item.contents == Contents::ModeEntries) {
            EXPECT_EQ(BoxEntries(c), ModeEntries());
            EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 0);
            EXPECT_EQ(TextOf(c), qbx::kMarkModes[0].entry);
            EXPECT_EQ(style & 3, static_cast<DWORD>(CBS_DROPDOWN));
        } else {
            EXPECT_EQ(TextOf(c), item.text ? U16(item.text) : u"");
        }
    }

    HWND list = form->Control("lstCrates");
    const auto list_style = static_cast<DWORD>(GetWindowLongPtrW(list, GWL_STYLE));
    EXPECT_EQ(list_style & (LBS_SORT | LBS_MULTIPLESEL | LBS_EXTENDEDSEL), 0u);
    EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0), kMainForm.text_height);

    // The font really is Tahoma, not a stand-in with other metrics.
    HDC dc = GetDC(list);
    SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    ReleaseDC(list, dc);
    EXPECT_STREQ(face, kMainForm.font_face);
    EXPECT_EQ(metrics.tmHeight, kMainForm.text_height);

    std::vector<HWND> children;
    for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
    EXPECT_EQ(children.size(), kMainFormControls.size());
}

TEST_F(Win32Window, WindowCaptionSizeAndColour) {
    auto form = MakeForm();
    ASSERT_TRUE(form);
    HWND window = form->Handle();
    EXPECT_EQ(TextOf(window), u"qbxnb marks");
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 545);
    EXPECT_EQ(client.bottom, 274);
    EXPECT_EQ(GetClassLongPtrW(window, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_THICKFRAME, 0) << "the size is fixed";
    EXPECT_FALSE(IsWindowVisible(window)) << "shown only by the program, after the first refresh";
}

// On a screen of another density (or when the window moves to one) the form keeps its proportions:
// every place, size and the font scaled by DPI / 96.
TEST_F(Win32Window, ScaledByDpi) {
    // Up to 144 dpi: a larger window than the test's screen would be cut to the screen's size.
    for (const UINT dpi : {120u, 144u}) {
        SCOPED_TRACE("dpi " + std::to_string(dpi));
        auto form = MakeForm();
        ASSERT_TRUE(form);
        HWND window = form->Handle();
        RECT suggested{10, 10, 900, 700};
        SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
        const auto scaled = [dpi](int pixels) { return MulDiv(pixels, static_cast<int>(dpi), 96); };

        RECT client;
        GetClientRect(window, &client);
        EXPECT_EQ(client.right, scaled(kMainForm.client_width));
        EXPECT_EQ(client.bottom, scaled(kMainForm.client_height));
        for (const FormControl& item : kMainFormControls) {
            SCOPED_TRACE(item.name);
            HWND c = form->Control(item.name);
            const RECT r = ClientRectIn(c, window);
            EXPECT_EQ(r.left, scaled(item.left));
            EXPECT_EQ(r.top, scaled(item.top));
            if (item.kind == &kButton || item.kind == &kListBox) {
                EXPECT_EQ(r.right - r.left, scaled(item.width));
                EXPECT_EQ(r.bottom - r.top, scaled(item.height));
            }
            LOGFONTW font{};
            GetObjectW(reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0)), sizeof font, &font);
            EXPECT_EQ(font.lfHeight, scaled(kMainForm.font_height));
        }
    }
}

// Whatever face the system gives for Tahoma, and at the screen's density, no caption is cut off: each
// button's caption, in the button's own font, fits its client area less its edge and text margins, and
// each label holds its caption without reaching into another control. The font keeps the form's
// height. CMakeLists.txt runs this also where Tahoma is missing and at 144 dpi.
TEST_F(Win32Window, CaptionsFitTheirControls) {
    auto form = MakeForm();
    ASSERT_TRUE(form);
    HWND window = form->Handle();
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);

    HWND first = form->Control(kMainFormControls[0].name);
    LOGFONTW font{};
    ASSERT_TRUE(
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(first, WM_GETFONT, 0, 0)), sizeof font, &font));
    HDC dc = GetDC(first);
    SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(first, WM_GETFONT, 0, 0)));
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    ReleaseDC(first, dc);
    std::printf("%d dpi, face %ls, height %ld, width %ld\n", dpi, face, font.lfHeight, font.lfWidth);
    EXPECT_EQ(font.lfHeight, MulDiv(kMainForm.font_height, dpi, kMainForm.base_dpi));

    for (const FormControl& item : kMainFormControls) {
        if (item.kind != &kLabel && item.kind != &kButton) continue;
        SCOPED_TRACE(item.name);
        HWND c = form->Control(item.name);
        RECT client;
        GetClientRect(c, &client);
        int room = client.right;
        if (item.kind == &kButton) {
            // Inside the frame: the theme's content area with visual styles, else the 3-D edge.
            RECT content = client;
            InflateRect(&content, -GetSystemMetrics(SM_CXEDGE), 0);
            if (HTHEME theme = OpenThemeData(c, L"BUTTON")) {
                GetThemeBackgroundContentRect(theme, nullptr, BP_PUSHBUTTON, PBS_NORMAL, &client, &content);
                CloseThemeData(theme);
            }
            RECT margins{};
            if (!SendMessageW(c, BCM_GETTEXTMARGIN, 0, reinterpret_cast<LPARAM>(&margins))) margins = {};
            room = content.right - content.left - margins.left - margins.right;
        }
        const int width = TextWidth(c);
        std::printf("  %-22s caption %3d, room %3d\n", item.name, width, room);
        EXPECT_LE(width, room) << "caption cut off";
        if (item.kind == &kLabel) {
            const RECT label = ClientRectIn(c, window);
            for (const FormControl& other : kMainFormControls) {
                if (&other == &item) continue;
                const RECT r = ClientRectIn(form->Control(other.name), window);
                RECT overlap;
                EXPECT_FALSE(IntersectRect(&overlap, &label, &r)) << "reaches into " << other.name;
            }
        }
    }
}

TEST_F(Win32Window, FirstFocusAndTabOrder) {
    auto form = MakeShownForm();
    ASSERT_TRUE(form);
    HWND window = form->Handle();
    EXPECT_EQ(FocusedControl(window), form->Control("btnStartSecondMarsk"));

    const std::vector<std::string> order{"btnStartSecondMarsk", "cbbSecondMarkMode",    "btnStopSecondMarks",
                                         "lstCrates",           "btnRefreshCratesList", "cbbStartMarkMode",
                                         "btnMakeStartMark"};
    for (size_t step = 1; step <= order.size(); ++step) {
        Key(window, VK_TAB);
        EXPECT_EQ(FocusedControl(window), form->Control(order[step % order.size()].c_str()))
            << "Tab " << step;
    }
    for (size_t step = 1; step <= order.size(); ++step) {
        Key(window, VK_TAB, true);
        EXPECT_EQ(FocusedControl(window), form->Control(order[(order.size() - step) % order.size()].c_str()))
            << "Shift+Tab " << step;
    }
}

// Space and Enter press the focused button, as in a dialog; Enter in a mode box presses nothing.
TEST_F(Win32Window, DialogKeys) {
    struct Row {
        const char* name;
        const char* focus;
        UINT key;
        const char* trace;
    };
    const Row rows[] = {
        {"Space on a button", "btnStopSecondMarks", VK_SPACE, "Init Open[B12-0002] StopSecondMark Close"},
        {"Enter on a button", "btnMakeStartMark", VK_RETURN, "Init Open[B12-0002] MakeStartMark(5) Close"},
        {"Enter in a mode box", "cbbSecondMarkMode", VK_RETURN, ""},
        {"Enter in the list", "lstCrates", VK_RETURN, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qbx::test::Reset(TwoCrates());
        auto form = MakeShownForm();
        ASSERT_TRUE(form);
        form->SelectCrateLine(1);
        SetFocus(form->Control(row.focus));
        Pump(form->Handle());
        qbx::test::Reset(TwoCrates());
        MessageBoxCatcher catcher;
        Key(form->Handle(), row.key);
        EXPECT_EQ(CallTrace(), row.trace);
        EXPECT_TRUE(catcher.reports.empty());
        EXPECT_EQ(BoxEntries(form->Control("cbbSecondMarkMode")), ModeEntries());
    }
}

TEST_F(Win32Window, FocusedListSelectsNoLine) {
    qbx::test::Reset(TwoCrates());
    auto form = MakeShownForm();
    ASSERT_TRUE(form);
    SetFocus(form->Control("lstCrates"));
    Pump(form->Handle());
    EXPECT_EQ(form->SelectedCrateLine(), -1);

    // So a command goes to no crate in particular; the double refuses such an open.
    qbx::test::Reset(TwoCrates());
    MessageBoxCatcher catcher;
    ClickCentre(form->Control("btnStartSecondMarsk"));
    EXPECT_EQ(CallTrace(), "Init Open[] GetErrorString Close");
    EXPECT_EQ(catcher.Texts(), Lines{kCrateFailed + ErrorText(QBX_ERR_CRATE_NOT_SELECTED)});
}

// The list reached with Tab, as an operator without a mouse reaches it, and walked with the keys. With
// no line selected the caret is on the first line, and the first key, whichever, selects that line:
// the first Down gives the first crate, so none is skipped unheard.
TEST_F(Win32Window, ListKeysFromNoSelection) {
    struct Row {
        const char* name;
        bool refresh_first;  // the list rebuilt with nothing selected before the keys
        std::vector<UINT> keys;
        int selected;
    };
    const Row rows[] = {
        {"no key", false, {}, -1},
        {"Down", false, {VK_DOWN}, 0},
        {"Down twice", false, {VK_DOWN, VK_DOWN}, 1},
        {"Down past the last line", false, {VK_DOWN, VK_DOWN, VK_DOWN}, 1},
        {"Down, Down, Up", false, {VK_DOWN, VK_DOWN, VK_UP}, 0},
        {"Up", false, {VK_UP}, 0},
        {"Home", false, {VK_HOME}, 0},
        {"End", false, {VK_END}, 0},
        {"Down, End", false, {VK_DOWN, VK_END}, 1},
        {"Down after a refresh", true, {VK_DOWN}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qbx::test::Reset(TwoCrates());
        auto form = MakeShownForm();
        ASSERT_TRUE(form);
        HWND window = form->Handle();
        if (row.refresh_first) {
            ClickCentre(form->Control("btnRefreshCratesList"));
            Pump(window);
            SetFocus(form->Control("btnStartSecondMarsk"));
            Pump(window);
        }
        for (int tab = 0; tab < 3; ++tab) Key(window, VK_TAB);
        ASSERT_EQ(FocusedControl(window), form->Control("lstCrates"));
        ASSERT_EQ(form->SelectedCrateLine(), -1);
        for (UINT key : row.keys) Key(window, key);
        EXPECT_EQ(form->SelectedCrateLine(), row.selected);
    }
}

TEST_F(Win32Window, SelectNoneClearsSelection) {
    qbx::test::Reset(TwoCrates());
    auto form = MakeForm();
    ASSERT_TRUE(form);
    form->SelectCrateLine(1);
    EXPECT_EQ(form->SelectedCrateLine(), 1);
    form->SelectCrateLine(-1);
    EXPECT_EQ(form->SelectedCrateLine(), -1);
}

TEST_F(Win32Window, TypedModeText) {
    struct Row {
        const char* name;
        const char* box;
        std::u16string typed;
        bool enter;
        int entry;
    };
    const Row rows[] = {
        {"an entry typed in full", "cbbSecondMarkMode", u"Спад DIGIN2", false, 4},
        {"a prefix completed to an entry", "cbbStartMarkMode", u"Фронт", false, 1},
        {"a prefix that completes, then diverges", "cbbSecondMarkMode", u"Внешняя", false, -1},
        {"an entry with more after it", "cbbStartMarkMode", u"Спад DIGIN23", false, -1},
        {"no entry, Enter", "cbbSecondMarkMode", u"Внешняя", true, -1},
        {"no entry, Enter, start mark", "cbbStartMarkMode", u"DIGIN3", true, -1},
        {"an entry, Enter", "cbbStartMarkMode", u"Фронт DIGIN2", true, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto form = MakeShownForm();
        ASSERT_TRUE(form);
        HWND box = form->Control(row.box);
        SetFocus(box);
        SendMessageW(box, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));  // typing replaces the entry shown
        Type(form->Handle(), row.typed);
        if (row.enter) Key(form->Handle(), VK_RETURN);

        const int read = std::strcmp(row.box, "cbbSecondMarkMode") == 0 ? form->SelectedSecondMarkMode()
                                                                        : form->SelectedStartMarkMode();
        EXPECT_EQ(read, row.entry) << "box shows \"" << std::string(TextOf(box).begin(), TextOf(box).end())
                                   << "\"";
        EXPECT_EQ(BoxEntries(box), ModeEntries());  // Enter never adds what was typed
    }
}

TEST_F(Win32Window, Buttons) {
    struct Row {
        const char* name;
        const char* button;
        int selected;        // list line selected before the click
        int second_entry;    // entry chosen in cbbSecondMarkMode; -1: text typed instead
        int start_entry;     // entry chosen in cbbStartMarkMode
        int32_t open_error;  // of the crate on line 1, at the time of the click
        int32_t command_error;
        const char* trace;
        Lines reports;
    };
    // The two boxes hold different entries, so a command reading the other box shows. One row a case.
    // clang-format off
    const Row rows[] = {
        {"start second marks, Спад DIGIN2", "btnStartSecondMarsk", 1, 4, 0, 0, 0,
         "Init Open[B12-0002] StartSecondMark(4) Close", {}},
        {"start second marks, Фронт DIGIN1, first crate", "btnStartSecondMarsk", 0, 1, 4, 0, 0,
         "Init Open[NB2-0001] StartSecondMark(1) Close", {}},
        {"stop second marks", "btnStopSecondMarks", 1, 4, 0, 0, 0, "Init Open[B12-0002] StopSecondMark Close", {}},
        {"start mark, Внутренняя", "btnMakeStartMark", 1, 4, 0, 0, 0, "Init Open[B12-0002] MakeStartMark(5) Close",
         {}},
        {"start mark, Фронт DIGIN2", "btnMakeStartMark", 1, 0, 3, 0, 0,
         "Init Open[B12-0002] MakeStartMark(3) Close", {}},
        {"start second marks rejected", "btnStartSecondMarsk", 1, 4, 0, 0, QBX_ERR_COMMAND_REJECTED,
         "Init Open[B12-0002] StartSecondMark(4) GetErrorString Close",
         {kStartFailed + ErrorText(QBX_ERR_COMMAND_REJECTED)}},
        {"stop second marks rejected", "btnStopSecondMarks", 1, 4, 0, 0, QBX_ERR_COMMAND_REJECTED,
         "Init Open[B12-0002] StopSecondMark GetErrorString Close",
         {kStopFailed + ErrorText(QBX_ERR_COMMAND_REJECTED)}},
        {"start mark rejected", "btnMakeStartMark", 1, 4, 0, 0, QBX_ERR_COMMAND_REJECTED,
         "Init Open[B12-0002] MakeStartMark(5) GetErrorString Close",
         {kStartMarkFailed + ErrorText(QBX_ERR_COMMAND_REJECTED)}},
        {"start second marks, typed text that is no entry", "btnStartSecondMarsk", 1, -1, 0, 0, 0,
         "Init Open[B12-0002] GetErrorString Close", {kStartFailed + ErrorText(QBX_ERR_INVALID_MARK_MODE)}},
        {"crate gone before the click", "btnMakeStartMark", 1, 4, 0, QBX_ERR_CRATE_NOT_ANSWERING, 0,
         "Init Open[B12-0002] GetErrorString Close", {kCrateFailed + ErrorText(QBX_ERR_CRATE_NOT_ANSWERING)}},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qbx::test::Reset(TwoCrates());
        auto form = MakeShownForm();
        ASSERT_TRUE(form);
        ClickLine(form->Control("lstCrates"), row.selected);
        ASSERT_EQ(form->SelectedCrateLine(), row.selected);
        if (row.second_entry >= 0) {
            Select(*form, "cbbSecondMarkMode", row.second_entry);
        } else {
            SetWindowTextW(form->Control("cbbSecondMarkMode"), L"Внешняя");
        }
        Select(*form, "cbbStartMarkMode", row.start_entry);

        qbx::test::Reset(TwoCrates(row.open_error, row.command_error));
        MessageBoxCatcher catcher;
        ClickCentre(form->Control(row.button));

        EXPECT_EQ(CallTrace(), row.trace);
        EXPECT_EQ(catcher.Texts(), row.reports);
        for (const CaughtReport& r : catcher.reports) ExpectErrorBox(r, form->Handle());
        EXPECT_FALSE(catcher.missed);
        EXPECT_EQ(form->SelectedCrateLine(), row.selected);  // a command leaves the window as it was
    }
}

TEST_F(Win32Window, RefreshButtonRebuildsList) {
    qbx::test::Reset(TwoCrates());
    auto form = MakeForm();
    ASSERT_TRUE(form);
    form->SelectCrateLine(1);

    Script changed;
    changed.crates = {{.serial = "KB1-0003", .type = QBX_CRATE_TYPE_KB_1}, {.serial = "X-0004", .type = 11}};
    qbx::test::Reset(changed);
    MessageBoxCatcher catcher;
    ClickCentre(form->Control("btnRefreshCratesList"));

    EXPECT_EQ(ListLines(form->Control("lstCrates")),
              (Lines{u"QBX-KB-1: KB1-0003", u"Неизвестный крейт: X-0004"}));
    EXPECT_EQ(form->SelectedCrateLine(), 1);
    EXPECT_TRUE(catcher.reports.empty());
}

TEST_F(Win32Window, StartUp) {
    struct Row {
        const char* name;
        int32_t server_open_error;
        int32_t get_crates_error;
        Lines reports;
        Lines lines;
    };
    const Row rows[] = {
        {"server unreachable",
         QBX_ERR_SERVER_UNREACHABLE,
         0,
         {kServerFailed + ErrorText(QBX_ERR_SERVER_UNREACHABLE)},
         {}},
        {"crate list refused", 0, QBX_ERR_TIMEOUT, {kListFailed + ErrorText(QBX_ERR_TIMEOUT)}, {}},
        {"crates present", 0, 0, {}, {u"QBX-NB-2: NB2-0001", u"QBX-B-12: B12-0002"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Script script = TwoCrates();
        script.server_open_error = row.server_open_error;
        script.get_crates_error = row.get_crates_error;
        qbx::test::Reset(script);
        MessageBoxCatcher catcher;
        auto form = MakeForm();
        ASSERT_TRUE(form);
        EXPECT_EQ(catcher.Texts(), row.reports);
        for (const CaughtReport& r : catcher.reports) {
            ExpectErrorBox(r, form->Handle());
            EXPECT_FALSE(r.owner_visible);
        }
        // The window has one thread: the first list is asked for on it, not on a helper thread.
        EXPECT_TRUE(qbx::test::AllCallsFromThisThread());

        ShowAndActivate(*form);
        EXPECT_EQ(ListLines(form->Control("lstCrates")), row.lines);
        EXPECT_EQ(form->SelectedCrateLine(), -1);
        EXPECT_EQ(catcher.reports.size(), row.reports.size());  // showing the window reports nothing more
    }
}

// A control that cannot be made: no window is left, and the failure names the control.
TEST_F(Win32Window, ControlThatCannotBeMade) {
    static constexpr ControlKind kMissing{L"qbxNoSuchWindowClass", 0, 0};
    std::vector<FormControl> table(kMainFormControls.begin(), kMainFormControls.end());
    table[2].kind = &kMissing;  // btnRefreshCratesList
    std::wstring failure;
    MessageBoxCatcher catcher;
    auto form = TMainForm::Create(GetModuleHandleW(nullptr), failure, table);
    EXPECT_FALSE(form);
    EXPECT_NE(failure.find(L"btnRefreshCratesList"), std::wstring::npos);
    EXPECT_TRUE(catcher.reports.empty());
    EXPECT_EQ(CallTrace(), "") << "the crate list is built only for a window that was made";
    EXPECT_FALSE(FindWindowW(L"qbxnbMarksMainForm", nullptr));
}

}  // namespace
}  // namespace qbx::win32::test
