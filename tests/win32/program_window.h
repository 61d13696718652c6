// qbxnb-marks.exe run from outside, for the checks that drive or read its window as another program
// would: started, its window found once it shows, and closed again. Every wait is bounded.
#pragma once

#include <windows.h>

#include <string>

namespace qbx::win32::test {

// Prints "failed WHAT (error N)" on stdout and ends this program with status 1.
[[noreturn]] void Fail(const char* what);

std::string Utf8(const std::wstring& text);

class ProgramWindow {
  public:
    // Starts the program and waits for its main window to show (after its first refresh).
    explicit ProgramWindow(const std::wstring& program);
    ~ProgramWindow();
    ProgramWindow(const ProgramWindow&) = delete;
    ProgramWindow& operator=(const ProgramWindow&) = delete;

    HWND Form() const { return form_; }
    // The control made from the form table's row of this name.
    HWND Control(const char* name) const;
    // Until the program answers a message: its handlers, and the library calls inside them, are done.
    void WaitIdle() const;
    // Closes the window as its close box does and gives the program's exit status.
    DWORD Close();

  private:
    PROCESS_INFORMATION process_{};
    HWND form_ = nullptr;
};

}  // namespace qbx::win32::test
