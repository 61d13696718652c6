/*
 * Starts a program as a child process and works its main window from outside through window
 * messages. The constructor polls the top-level windows until the child's form is visible, then
 * waits for it to answer; Control, WaitIdle and Close all use the window handle found there. Close
 * ends the window's life, so it belongs last. Failed steps end in Fail, which exits the whole
 * checking program.
 */
#include "program_window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "main_form.h"

namespace qbx::win32::test {
namespace {

struct Search {
    DWORD process;
    HWND found;
};

BOOL CALLBACK FindForm(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    // The process id keeps out a window with the same caption from another running copy.
    if (process == search->process && IsWindowVisible(window) && std::wcscmp(title, kMainForm.caption) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

void Fail(const char* what) {
    std::printf("failed %s (error %lu)\n", what, GetLastError());
    std::fflush(stdout);
    std::exit(1);
}

std::string Utf8(const std::wstring& text) {
    // A UTF-16 unit needs at most 3 bytes in UTF-8 (a surrogate pair takes 4 for its two), plus
    // one for the terminator. Length -1 makes the returned count include that terminator, hence
    // the 1 taken off.
    std::string bytes(text.size() * 3 + 1, '\0');
    bytes.resize(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, bytes.data(),
                                                         static_cast<int>(bytes.size()), nullptr, nullptr) -
                                     1));
    return bytes;
}

ProgramWindow::ProgramWindow(const std::wstring& program) {
    // Quoted so that a path with spaces stays one argument; CreateProcessW also needs a writable
    // buffer.
    std::wstring command = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process_)) {
        Fail("starting the program");
    }
    // The window shows after its first refresh; 30 s covers a slow first start of Wine's display.
    Search search{process_.dwProcessId, nullptr};
    for (int i = 0; i < 300 && !search.found; ++i) {
        EnumWindows(FindForm, reinterpret_cast<LPARAM>(&search));
        if (!search.found) Sleep(100);
    }
    if (!search.found) {
        // Fail calls std::exit, which skips the destructor, so the child must be ended here.
        TerminateProcess(process_.hProcess, 1);
        Fail("finding the window");
    }
    form_ = search.found;
    WaitIdle();
}

ProgramWindow::~ProgramWindow() {
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
}

HWND ProgramWindow::Control(const char* name) const {
    for (size_t row = 0; row < kMainFormControls.size(); ++row) {
        if (std::strcmp(kMainFormControls[row].name, name) == 0) {
            // Control ids follow the table's row order: row 2 has id kFirstControlId + 2.
            return GetDlgItem(form_, kFirstControlId + static_cast<int>(row));
        }
    }
    return nullptr;
}

void ProgramWindow::WaitIdle() const {
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutW(form_, WM_NULL, 0, 0, SMTO_NORMAL, 20000, &ignored))
        Fail("waiting for the window");
}

DWORD ProgramWindow::Close() {
    PostMessageW(form_, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_.hProcess, 20000) != WAIT_OBJECT_0) {
        TerminateProcess(process_.hProcess, 1);
        Fail("waiting for the program to end");
    }
    DWORD code = 1;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
}

}  // namespace qbx::win32::test
