#include "qbxnb_marks.h"

#include <commctrl.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <numeric>
#include <utility>

#include "caption_fit.h"
#include "label_access.h"

namespace qbx::win32 {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide strings are UTF-16");

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

constexpr wchar_t kWindowClass[] = L"qbxnbMarksMainForm";
// Fixed size: a caption, a system menu and a minimise box, but no sizing border.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = WS_EX_CONTROLPARENT;

const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::wstring WindowText(HWND window) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring SystemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length ? std::wstring(buffer, length) : L"код " + std::to_wstring(code);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return text;
}

std::wstring Failure(const std::wstring& what, DWORD code) {
    return L"Не удалось создать главное окно: " + what + L" (" + SystemMessage(code) + L")";
}

// Functions of newer Windows versions, looked up at run time so the program still starts on a Windows
// that lacks them; there the screen's density stands for the window's.
template <class Function>
Function User32Function(const char* name) {
    FARPROC proc = GetProcAddress(GetModuleHandleW(L"user32.dll"), name);
    return reinterpret_cast<Function>(reinterpret_cast<void*>(proc));
}

UINT WindowDpi(HWND window) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto get_dpi = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
    if (get_dpi) {
        if (UINT dpi = get_dpi(window)) return dpi;
    }
    HDC dc = GetDC(window);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
    if (dc) ReleaseDC(window, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : static_cast<UINT>(kMainForm.base_dpi);
}

BOOL AdjustForDpi(RECT& rect, UINT dpi) {
    using AdjustFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    static const auto adjust = User32Function<AdjustFn>("AdjustWindowRectExForDpi");
    if (adjust) return adjust(&rect, kWindowStyle, FALSE, kWindowExStyle, dpi);
    return AdjustWindowRectEx(&rect, kWindowStyle, FALSE, kWindowExStyle);
}

int Scale(int pixels, UINT dpi) {
    return MulDiv(pixels, static_cast<int>(dpi), kMainForm.base_dpi);
}

// An editable mode box completes what is typed to the first entry it begins (ignoring case), with the
// completed part selected so that typing on replaces it: typing "Фронт" shows "Фронт DIGIN1". Typing
// that begins no entry stays as typed, and then the box shows no entry.
LRESULT CALLBACK CompleteModeEntry(HWND edit, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                   DWORD_PTR box) {
    if (message == WM_NCDESTROY) RemoveWindowSubclass(edit, CompleteModeEntry, id);
    const bool printable = message == WM_CHAR && wparam >= 0x20 && wparam != 0x7F;
    const LRESULT result = DefSubclassProc(edit, message, wparam, lparam);
    if (!printable) return result;

    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    const std::wstring typed = WindowText(edit);
    if (start != end || end != typed.size()) return result;  // typed into the middle: left as typed
    const auto combo = reinterpret_cast<HWND>(box);
    const LRESULT entry =
        SendMessageW(combo, CB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(typed.c_str()));
    if (entry == CB_ERR) return result;
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
    SendMessageW(combo, CB_SETEDITSEL, 0, MAKELPARAM(typed.size(), 0xFFFF));
    return result;
}

// The entry whose text the box shows exactly: typing leaves the box's current index where it was, so
// only the text says which entry, if any, the operator means.
int ShownEntry(HWND box) {
    const std::wstring shown = WindowText(box);
    const auto count = static_cast<int>(SendMessageW(box, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        const auto length = SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        if (length == CB_ERR || static_cast<size_t>(length) != shown.size()) continue;
        std::wstring entry(static_cast<size_t>(length) + 1, L'\0');
        SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(entry.data()));
        entry.resize(static_cast<size_t>(length));
        if (entry == shown) return i;
    }
    return -1;
}

// Captions measured in one font on one screen DC, however many: the window measures all of them once
// before it makes its controls.
class CaptionMeter {
  public:
    explicit CaptionMeter(HFONT font) : dc_(GetDC(nullptr)) {
        if (dc_) old_ = SelectObject(dc_, font);
    }
    ~CaptionMeter() {
        if (!dc_) return;
        SelectObject(dc_, old_);
        ReleaseDC(nullptr, dc_);
    }
    CaptionMeter(const CaptionMeter&) = delete;
    CaptionMeter& operator=(const CaptionMeter&) = delete;

    int Width(const wchar_t* text) const {
        SIZE size{};
        if (dc_ && text) GetTextExtentPoint32W(dc_, text, static_cast<int>(std::wcslen(text)), &size);
        return static_cast<int>(size.cx);
    }
    int AverageCharWidth() const {
        TEXTMETRICW metrics{};
        return dc_ && GetTextMetricsW(dc_, &metrics) ? static_cast<int>(metrics.tmAveCharWidth) : 0;
    }

  private:
    HDC dc_;
    HGDIOBJ old_ = nullptr;
};

// The form's font at this density; average_width narrows it (0: the face's own width).
HFONT FormFont(UINT dpi, int average_width) {
    return CreateFontW(Scale(kMainForm.font_height, dpi), average_width, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, kMainForm.font_face);
}

// What a label's caption may take: the label widens to it (ControlRect) up to the next control to its
// right on its row, or the form's edge.
int LabelRoom(std::span<const FormControl> table, const FormControl& label, UINT dpi) {
    int right = kMainForm.client_width;
    for (const FormControl& other : table) {
        const bool beside = other.top < label.top + label.height && label.top < other.top + other.height;
        if (beside && other.left > label.left) right = std::min(right, other.left);
    }
    return Scale(right, dpi) - Scale(label.left, dpi);
}

// Where a control goes at this density: its place and size in the table, scaled; a drop-down box with
// the height of its open list as well (closed, it is as high as its font makes it: 21 pixels for
// Tahoma -11 at 96 dpi); a label as wide as its caption where the font at hand draws it wider than
// the form's own Tahoma, so that no caption is cut off.
RECT ControlRect(std::span<const FormControl> table, const FormControl& item, UINT dpi, int caption_width) {
    int height = Scale(item.height, dpi);
    if (item.contents == Contents::ModeEntries) {
        height += Scale(static_cast<int>(qbx::kMarkModes.size()) * kMainForm.text_height + 2, dpi);
    }
    int width = Scale(item.width, dpi);
    if (item.kind == &kLabel) width = std::max(width, std::min(caption_width, LabelRoom(table, item, dpi)));
    const int left = Scale(item.left, dpi);
    const int top = Scale(item.top, dpi);
    return RECT{left, top, left + width, top + height};
}

// What a push button of this size keeps clear of its caption across it (kButton).
int ButtonTextInset(HWND button, int width, int height) {
    const RECT bounds{0, 0, width, height};
    RECT content = bounds;
    InflateRect(&content, -GetSystemMetrics(SM_CXEDGE), 0);
    if (HTHEME theme = OpenThemeData(button, L"BUTTON")) {
        RECT themed{};
        if (SUCCEEDED(
                GetThemeBackgroundContentRect(theme, nullptr, BP_PUSHBUTTON, PBS_NORMAL, &bounds, &themed)))
            content = themed;
        CloseThemeData(theme);
    }
    RECT margins{};
    if (!SendMessageW(button, BCM_GETTEXTMARGIN, 0, reinterpret_cast<LPARAM>(&margins))) margins = {};
    return width - (content.right - content.left) + margins.left + margins.right;
}

// The density a new top-level window most likely gets: the system's, which is the primary screen's.
UINT SystemDpi() {
    using GetDpiForSystemFn = UINT(WINAPI*)();
    static const auto get_dpi = User32Function<GetDpiForSystemFn>("GetDpiForSystem");
    if (get_dpi) {
        if (UINT dpi = get_dpi()) return dpi;
    }
    HDC dc = GetDC(nullptr);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
    if (dc) ReleaseDC(nullptr, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : static_cast<UINT>(kMainForm.base_dpi);
}

// The window's frame for the form's client area at this density.
RECT FrameFor(UINT dpi) {
    RECT frame{0, 0, Scale(kMainForm.client_width, dpi), Scale(kMainForm.client_height, dpi)};
    AdjustForDpi(frame, dpi);
    return frame;
}

bool IsPushButton(HWND control) {
    wchar_t class_name[16] = {};
    GetClassNameW(control, class_name, 16);
    const auto type = GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK;
    return _wcsicmp(class_name, L"BUTTON") == 0 && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

}  // namespace

std::unique_ptr<TMainForm> TMainForm::Create(HINSTANCE instance, std::wstring& failure,
                                             std::span<const FormControl> controls) {
    std::unique_ptr<TMainForm> form(new TMainForm(controls));
    // A window whose controls cannot be made has asked the server nothing.
    if (!form->Build(instance, failure)) return nullptr;
    form->FormCreate();
    return form;
}

TMainForm::TMainForm(std::span<const FormControl> controls)
    : table_(controls), controls_(controls.size(), nullptr), control(*this) {}

TMainForm::~TMainForm() {
    if (window_) DestroyWindow(window_);
    if (font_) DeleteObject(font_);
}

bool TMainForm::Build(HINSTANCE instance, std::wstring& failure) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    if (!GetClassInfoExW(instance, kWindowClass, &window_class)) {
        window_class = {};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = WindowProc;
        window_class.hInstance = instance;
        window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
        // The small one of the caption and the taskbar, from the same resource: left out, the system
        // makes it at registration by loading that resource again, which under Wine takes longer.
        window_class.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                             GetSystemMetrics(SM_CXSMICON),
                                                             GetSystemMetrics(SM_CYSMICON), LR_SHARED));
        window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        window_class.lpszClassName = kWindowClass;
        if (!RegisterClassExW(&window_class)) {
            failure = Failure(L"класс окна", GetLastError());
            return false;
        }
    }
    // Everything is made where and as it stays, at the density the window most likely gets: moving and
    // resizing controls after the fact costs more, under Wine, than making them (a drop-down box and
    // its list most of all). Should the screen it lands on have another density, it is laid out anew.
    const RECT frame = FrameFor(SystemDpi());
    if (!CreateWindowExW(kWindowExStyle, kWindowClass, kMainForm.caption, kWindowStyle, CW_USEDEFAULT,
                         CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                         instance, this)) {
        failure = Failure(L"окно", GetLastError());
        return false;
    }
    const UINT dpi = WindowDpi(window_);
    HFONT font = FormFont(dpi, 0);
    if (!font) {
        failure = Failure(L"шрифт " + std::wstring(kMainForm.font_face), GetLastError());
        DestroyWindow(window_);
        return false;
    }
    font_ = font;
    const std::vector<int> widths = CaptionWidths(font);

    // Windows moves the focus with Tab in the order the controls were made, and its accessibility names
    // a list or combo box by the label made right before it: so the controls are made in tab order,
    // each label right before the control it stands for, and anything else that takes no focus first.
    const auto row_named = [this](const char* name) {
        for (size_t row = 0; name && row < table_.size(); ++row) {
            if (std::strcmp(table_[row].name, name) == 0) return static_cast<int>(row);
        }
        return -1;
    };
    const auto place = [&](size_t row) {
        const int buddy = row_named(table_[row].buddy);
        const int tab = buddy >= 0 ? table_[static_cast<size_t>(buddy)].tab_order : table_[row].tab_order;
        return std::pair{tab, buddy >= 0 ? 0 : 1};
    };
    std::vector<size_t> order(table_.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return place(a) < place(b); });
    for (size_t row : order) {
        const FormControl& item = table_[row];
        const RECT r = ControlRect(table_, item, dpi, widths[row]);
        HWND made = CreateWindowExW(
            item.kind->ex_style, item.kind->window_class, item.text ? item.text : L"",
            WS_CHILD | WS_VISIBLE | item.kind->style, r.left, r.top, r.right - r.left, r.bottom - r.top,
            window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + row)), instance, nullptr);
        if (!made) {
            const DWORD code = GetLastError();
            const std::string name(item.name);
            failure = Failure(L"элемент " + std::wstring(name.begin(), name.end()), code);
            DestroyWindow(window_);
            return false;
        }
        controls_[row] = made;
        SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (item.contents == Contents::ModeEntries) {
            // The entries are literals, so each view ends in the zero the control reads up to.
            for (const qbx::MarkMode& mode : qbx::kMarkModes) {
                SendMessageW(made, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(mode.entry.data()));
            }
            SendMessageW(made, CB_SETCURSEL, 0, 0);
            COMBOBOXINFO info{};
            info.cbSize = sizeof info;
            if (GetComboBoxInfo(made, &info) && info.hwndItem) {
                SetWindowSubclass(info.hwndItem, CompleteModeEntry, 1, reinterpret_cast<DWORD_PTR>(made));
            }
        }
        if (item.tab_order == 0) last_focus_ = made;
    }
    for (size_t row = 0; row < table_.size(); ++row) {
        const int buddy = row_named(table_[row].buddy);
        if (buddy >= 0) NameByLabel(controls_[static_cast<size_t>(buddy)], controls_[row]);
    }

    SizeWindow(dpi);
    // Where another face stands in for Tahoma and draws a caption wider than its room, the whole form
    // takes a narrowed font; with Tahoma every caption fits already and this measures nothing more.
    if (CaptionStretch(font, dpi, widths) != qbx::form::kFullStretch && !Layout(dpi, failure)) {
        DestroyWindow(window_);
        return false;
    }
    return true;
}

bool TMainForm::Layout(UINT dpi, std::wstring& failure) {
    HFONT font = FormFont(dpi, 0);
    if (!font) {
        failure = Failure(L"шрифт " + std::wstring(kMainForm.font_face), GetLastError());
        return false;
    }
    font = FittedFont(font, dpi);
    SizeWindow(dpi);
    const std::vector<int> widths = CaptionWidths(font);
    for (size_t row = 0; row < table_.size(); ++row) {
        SendMessageW(controls_[row], WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        const RECT r = ControlRect(table_, table_[row], dpi, widths[row]);
        MoveWindow(controls_[row], r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
    }
    if (font_) DeleteObject(font_);
    font_ = font;
    InvalidateRect(window_, nullptr, TRUE);
    return true;
}

// The client area's size is what the form fixes; the frame around it is the system's (its caption
// height, a theme's borders), which may differ from what the calculation assumed, so the difference is
// made up. A window that has the size already is left alone.
void TMainForm::SizeWindow(UINT dpi) {
    const int client_width = Scale(kMainForm.client_width, dpi);
    const int client_height = Scale(kMainForm.client_height, dpi);
    RECT client{};
    GetClientRect(window_, &client);
    if (client.right == client_width && client.bottom == client_height) return;
    const RECT frame = FrameFor(dpi);
    SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    GetClientRect(window_, &client);
    if (client.right != client_width || client.bottom != client_height) {
        SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left + client_width - client.right,
                     frame.bottom - frame.top + client_height - client.bottom,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

std::vector<int> TMainForm::CaptionWidths(HFONT font) const {
    const CaptionMeter meter(font);
    std::vector<int> widths(table_.size(), 0);
    for (size_t row = 0; row < table_.size(); ++row) {
        const FormControl& item = table_[row];
        if ((item.kind == &kLabel || item.kind == &kButton) && item.contents == Contents::Text)
            widths[row] = meter.Width(item.text);
    }
    return widths;
}

// The face the system gives for Tahoma may draw wider than Tahoma; then the font is narrowed by the
// rule both windows follow (caption_fit.h). Windows narrows a font by its average character width, a
// whole number of pixels, which is what a stretch comes to here. The buttons keep the same room around
// their captions where they have the same size, so the theme is asked once per size.
int TMainForm::CaptionStretch(HFONT font, UINT dpi, const std::vector<int>& widths) const {
    std::vector<size_t> rows;
    std::vector<qbx::form::Caption> captions;
    SIZE inset_for{-1, -1};
    int inset = 0;
    for (size_t row = 0; row < table_.size(); ++row) {
        const FormControl& item = table_[row];
        if ((item.kind != &kLabel && item.kind != &kButton) || item.contents != Contents::Text) continue;
        const int width = Scale(item.width, dpi);
        const int height = Scale(item.height, dpi);
        if (item.kind == &kButton && (inset_for.cx != width || inset_for.cy != height)) {
            inset = ButtonTextInset(controls_[row], width, height);
            inset_for = {width, height};
        }
        const int room = item.kind == &kButton ? width - inset : LabelRoom(table_, item, dpi);
        rows.push_back(row);
        captions.push_back({room, widths[row]});
    }
    int average = -1;  // asked only when a caption does not fit
    return qbx::form::FitStretch(captions, [&](int guess) {
        if (average < 0) average = CaptionMeter(font).AverageCharWidth();
        HFONT narrowed = FormFont(dpi, std::max(1, MulDiv(average, guess, qbx::form::kFullStretch)));
        const CaptionMeter meter(narrowed ? narrowed : font);
        std::vector<int> fitted;
        for (size_t row : rows) fitted.push_back(meter.Width(table_[row].text));
        if (narrowed) DeleteObject(narrowed);
        return fitted;
    });
}

HFONT TMainForm::FittedFont(HFONT font, UINT dpi) const {
    const int stretch = CaptionStretch(font, dpi, CaptionWidths(font));
    const int average = CaptionMeter(font).AverageCharWidth();
    if (stretch == qbx::form::kFullStretch || average <= 0) return font;
    HFONT narrowed = FormFont(dpi, std::max(1, MulDiv(average, stretch, qbx::form::kFullStretch)));
    if (!narrowed) return font;  // cut captions rather than no window
    DeleteObject(font);
    return narrowed;
}

HWND TMainForm::Control(const char* name) const {
    for (size_t row = 0; row < table_.size(); ++row) {
        if (std::strcmp(table_[row].name, name) == 0) return controls_[row];
    }
    return nullptr;
}

void TMainForm::FormCreate() {
    control.RefreshCrateList();
}

void TMainForm::btnRefreshCratesListClick() {
    control.RefreshCrateList();
}
void TMainForm::btnStartSecondMarskClick() {
    control.StartSecondMarks();
}
void TMainForm::btnStopSecondMarksClick() {
    control.StopSecondMarks();
}
void TMainForm::btnMakeStartMarkClick() {
    control.MakeStartMark();
}

void TMainForm::Clicked(HWND clicked) {
    struct Binding {
        const char* button;
        void (TMainForm::*handler)();
    };
    static constexpr Binding kBindings[] = {
        {"btnRefreshCratesList", &TMainForm::btnRefreshCratesListClick},
        {"btnStartSecondMarsk", &TMainForm::btnStartSecondMarskClick},
        {"btnStopSecondMarks", &TMainForm::btnStopSecondMarksClick},
        {"btnMakeStartMark", &TMainForm::btnMakeStartMarkClick},
    };
    for (const Binding& binding : kBindings) {
        if (clicked && Control(binding.button) == clicked) {
            (this->*binding.handler)();
            return;
        }
    }
}

// Enter presses the focused button, as in a dialog; elsewhere it does nothing, since the form has no
// default button.
LRESULT TMainForm::DefaultButton() const {
    HWND focus = GetFocus();
    for (HWND made : controls_) {
        if (made == focus && IsPushButton(made)) {
            return MAKELRESULT(GetDlgCtrlID(made), DC_HASDEFID);
        }
    }
    return 0;
}

LRESULT CALLBACK TMainForm::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* form = static_cast<TMainForm*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        form->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TMainForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!form) return DefWindowProcW(window, message, wparam, lparam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        form->window_ = nullptr;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    return form->OnMessage(message, wparam, lparam);
}

LRESULT TMainForm::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_COMMAND:
            if (HIWORD(wparam) == BN_CLICKED && lparam) Clicked(reinterpret_cast<HWND>(lparam));
            return 0;
        case DM_GETDEFID:
            return DefaultButton();
        case WM_ACTIVATE:
            // Keep the focused control while another window is active, and give it back on return.
            if (LOWORD(wparam) == WA_INACTIVE) {
                HWND focus = GetFocus();
                if (focus && IsChild(window_, focus)) last_focus_ = focus;
            }
            return DefWindowProcW(window_, message, wparam, lparam);
        case WM_SETFOCUS:
            if (last_focus_ && IsWindow(last_focus_)) SetFocus(last_focus_);
            return 0;
        case WM_DPICHANGED: {
            std::wstring ignored;  // keeps the old font if a new one cannot be made
            Layout(HIWORD(wparam), ignored);
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_DESTROY:
            if (quit_on_destroy_) PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window_, message, wparam, lparam);
    }
}

void TMainForm::ClearCrateLines() {
    SendMessageW(Control("lstCrates"), LB_RESETCONTENT, 0, 0);
}

void TMainForm::AppendCrateLine(const std::u16string& line) {
    SendMessageW(Control("lstCrates"), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(line)));
}

int TMainForm::CrateLineCount() const {
    return static_cast<int>(SendMessageW(Control("lstCrates"), LB_GETCOUNT, 0, 0));
}

int TMainForm::SelectedCrateLine() const {
    // LB_ERR (-1) when no line is selected, which is what the mark logic means by none.
    return static_cast<int>(SendMessageW(Control("lstCrates"), LB_GETCURSEL, 0, 0));
}

void TMainForm::SelectCrateLine(int index) {
    SendMessageW(Control("lstCrates"), LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int TMainForm::SelectedSecondMarkMode() const {
    return ShownEntry(Control("cbbSecondMarkMode"));
}
int TMainForm::SelectedStartMarkMode() const {
    return ShownEntry(Control("cbbStartMarkMode"));
}

void TMainForm::ReportError(const std::u16string& text) {
    // Modal and owned by the window: the operation that reports waits until the operator has read it.
    // With the window still hidden (a report from the first refresh) the box stands on its own.
    MessageBoxW(window_, Wide(text), kMainForm.caption, MB_ICONERROR | MB_OK);
}

std::unique_ptr<TMainForm> ShowMainForm(HINSTANCE instance, int show) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    std::wstring failure;
    auto form = TMainForm::Create(instance, failure);
    if (!form) {
        MessageBoxW(nullptr, failure.c_str(), kMainForm.caption, MB_ICONERROR | MB_OK);
        return nullptr;
    }
    form->SetQuitOnDestroy(true);
    ShowWindow(form->Handle(), show);
    UpdateWindow(form->Handle());
    return form;
}

void DispatchFormMessage(HWND form, MSG& message) {
    if (form && IsDialogMessageW(form, &message)) return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

}  // namespace qbx::win32
