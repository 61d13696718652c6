// The main window on Windows: a native Win32 window built from the form table in main_form.h. Like the
// Qt window it provides the window operations of MarkWindow and forwards its four buttons to
// MarkControl; it is linked to no crate library, so the tests can put the test double under it.
#pragma once

#include <windows.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "main_form.h"
#include "mark_control.h"
#include "mark_window.h"

namespace qbx::win32 {

class TMainForm : public marks::MarkWindow {
  public:
    // Creates the window, hidden, with its controls and font, then runs FormCreate, so the first crate
    // list and any report of that refresh come before the window is first shown. When the window or a
    // control or the font cannot be made, nothing is left behind, the result is empty and failure says
    // what could not be made. The table is the form's; tests may hand in another.
    static std::unique_ptr<TMainForm> Create(HINSTANCE instance, std::wstring& failure,
                                             std::span<const FormControl> controls = kMainFormControls);
    ~TMainForm() override;

    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    HWND Handle() const { return window_; }
    // The control made from the row of the form table with this name; nullptr for none.
    HWND Control(const char* name) const;
    // Whether destroying the window ends the message loop (the program's window does; a test's not).
    void SetQuitOnDestroy(bool quit) { quit_on_destroy_ = quit; }

    // MarkWindow
    void ClearCrateLines() override;
    void AppendCrateLine(const std::u16string& line) override;
    int CrateLineCount() const override;
    int SelectedCrateLine() const override;
    void SelectCrateLine(int index) override;
    int SelectedSecondMarkMode() const override;
    int SelectedStartMarkMode() const override;
    void ReportError(const std::u16string& text) override;

  private:
    explicit TMainForm(std::span<const FormControl> controls);
    bool Build(HINSTANCE instance, std::wstring& failure);
    // Gives every control the font for this density, narrowed where its captions need it, and its
    // place, and the window its size.
    bool Layout(UINT dpi, std::wstring& failure);
    void SizeWindow(UINT dpi);
    // The captions' widths in this font, by row of the table (0 for a control without one).
    std::vector<int> CaptionWidths(HFONT font) const;
    int CaptionStretch(HFONT font, UINT dpi, const std::vector<int>& widths) const;
    HFONT FittedFont(HFONT font, UINT dpi) const;
    void FormCreate();

    void btnRefreshCratesListClick();
    void btnStartSecondMarskClick();
    void btnStopSecondMarksClick();
    void btnMakeStartMarkClick();

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
    void Clicked(HWND control);
    LRESULT DefaultButton() const;

    std::span<const FormControl> table_;
    HWND window_ = nullptr;
    std::vector<HWND> controls_;  // by row of table_
    HFONT font_ = nullptr;
    HWND last_focus_ = nullptr;  // restored when the window is activated again
    bool quit_on_destroy_ = false;
    marks::MarkControl control;
};

// The program's start up to its message loop: the common controls initialised, the window made (with
// its first crate list) and shown; destroying it ends the loop. When it cannot be made an error box
// says why, and the result is empty.
std::unique_ptr<TMainForm> ShowMainForm(HINSTANCE instance, int show);

// Hands one message of the thread's queue on as a dialog would: Tab, Shift+Tab, the arrow keys, Space
// and Enter move between and press the form's controls (IsDialogMessage); anything else is dispatched.
void DispatchFormMessage(HWND form, MSG& message);

}  // namespace qbx::win32
