/*
 * Finds a visible dialog among the thread's windows on each tick, records it once and posts its OK
 * press, so the tick returns before the box closes. The active pointer leads from the static timer
 * callback to the catcher that polls. The handle of the last box pressed tells later ticks whether
 * they see a new box or the same one still closing.
 */
#include "message_box_catcher.h"

namespace qbx::win32::test {
namespace {

MessageBoxCatcher* active = nullptr;

bool IsClass(HWND window, const wchar_t* name) {
    wchar_t class_name[32] = {};
    GetClassNameW(window, class_name, 32);
    return _wcsicmp(class_name, name) == 0;
}

std::u16string TextOf(HWND window) {
    // The extra place is for the terminator that GetWindowTextW counts and writes: five characters
    // need six, and the resize cuts back to five.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return std::u16string(text.begin(), text.end());
}

BOOL CALLBACK FindBox(HWND window, LPARAM out) {
    if (IsClass(window, L"#32770") && IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(out) = window;
        return FALSE;
    }
    return TRUE;
}

// The first visible message box (dialog class "#32770") of this thread, if any.
HWND OpenBox() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindBox, reinterpret_cast<LPARAM>(&found));
    return found;
}

CaughtReport Read(HWND box) {
    CaughtReport r;
    // System icons are shared, so comparing handles is enough and nothing is destroyed.
    const HICON error_icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32513));  // IDI_ERROR
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child)) continue;
        if (IsClass(child, L"Button")) {
            r.buttons.push_back(GetDlgCtrlID(child));
        } else if (IsClass(child, L"Static")) {
            // The static type is a value in the low style bits, not a flag, so it is masked and
            // compared.
            if ((GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
                r.error_icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0)) == error_icon;
            } else if (r.text.empty()) {
                r.text = TextOf(child);
            }
        }
    }
    r.owner = GetWindow(box, GW_OWNER);
    r.owner_disabled = r.owner && !IsWindowEnabled(r.owner);
    r.owner_visible = r.owner && IsWindowVisible(r.owner);
    return r;
}

}  // namespace

MessageBoxCatcher::MessageBoxCatcher() {
    active = this;
    timer_ = SetTimer(nullptr, 0, 5, Tick);
}

MessageBoxCatcher::~MessageBoxCatcher() {
    KillTimer(nullptr, timer_);
    // A catcher made later may have taken over; it must stay active.
    if (active == this) active = nullptr;
}

std::vector<std::u16string> MessageBoxCatcher::Texts() const {
    std::vector<std::u16string> texts;
    for (const CaughtReport& r : reports) texts.push_back(r.text);
    return texts;
}

void CALLBACK MessageBoxCatcher::Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (active) active->Poll();
}

void MessageBoxCatcher::Poll() {
    HWND box = OpenBox();
    if (!box) return;
    if (box != pressed_) {
        reports.push_back(Read(box));
        pressed_ = box;
        pressed_at_ = GetTickCount();
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        return;
    }
    // Unsigned subtraction survives the tick counter's wrap: pressed at 0xFFFFFFF0 and read at
    // 0x10 gives 32 ms.
    if (GetTickCount() - pressed_at_ > kDeadlineMs) {
        missed = true;
        EndDialog(box, IDOK);
        pressed_ = nullptr;
    }
}

}  // namespace qbx::win32::test
