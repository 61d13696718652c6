// Dismisses the system message boxes (MessageBoxW) the Windows window shows while a test drives it,
// and keeps what each one showed.
// A report is a modal box whose message loop blocks the code that raised it, so the catcher works from
// a thread timer that this loop delivers: it reads the box, then presses its OK button.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace qbx::win32::test {

struct CaughtReport {
    std::u16string text;
    bool error_icon = false;   // the system's error icon
    std::vector<int> buttons;  // identifiers of the buttons it shows
    HWND owner = nullptr;
    bool owner_disabled = false;  // modal: the owner takes no input while the box is up
    bool owner_visible = false;   // whether the main window was on screen when the report came up
};

class MessageBoxCatcher {
  public:
    // A box still up this long after its OK was pressed was missed; it is ended so the test fails
    // instead of hanging.
    static constexpr DWORD kDeadlineMs = 10000;

    MessageBoxCatcher();
    ~MessageBoxCatcher();
    MessageBoxCatcher(const MessageBoxCatcher&) = delete;
    MessageBoxCatcher& operator=(const MessageBoxCatcher&) = delete;

    std::vector<CaughtReport> reports;
    bool missed = false;

    std::vector<std::u16string> Texts() const;

  private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
    void Poll();

    UINT_PTR timer_ = 0;
    HWND pressed_ = nullptr;  // the box whose OK was last pressed
    DWORD pressed_at_ = 0;
};

}  // namespace qbx::win32::test
