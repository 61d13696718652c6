// Drives qbxnb-marks.exe from outside, as an operator would, for the end-to-end run (e2e.sh): starts
// it, waits for its window, prints the crate list, selects a line and a second-mark mode, presses
// "Запуск секундных меток" and closes the window. Every wait is bounded.
//
// Usage: qbxnb_marks_e2e_driver PROGRAM LINE MODE_TEXT GO_FILE
//   LINE: index of the list line to select; MODE_TEXT: entry of cbbSecondMarkMode;
//   GO_FILE: the button is pressed once this file exists (or after 10 s), so that e2e.sh can take its
//   screenshot of the window with the choices made.
// Output (UTF-8, one per line): "line <text>" for each list line, "selected <left> <top> <width>
// <height>" (the window's frame on the screen), "pressed", "exit <code>".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "main_form.h"

namespace {

using qbx::win32::kFirstControlId;
using qbx::win32::kMainFormControls;

[[noreturn]] void Fail(const char* what) {
    std::printf("failed %s (error %lu)\n", what, GetLastError());
    std::fflush(stdout);
    std::exit(1);
}

std::string Utf8(const std::wstring& text) {
    std::string bytes(text.size() * 3 + 1, '\0');
    bytes.resize(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, bytes.data(),
                                                         static_cast<int>(bytes.size()), nullptr, nullptr) -
                                     1));
    return bytes;
}

HWND ControlOf(HWND form, const char* name) {
    for (size_t row = 0; row < kMainFormControls.size(); ++row) {
        if (std::strcmp(kMainFormControls[row].name, name) == 0) {
            return GetDlgItem(form, kFirstControlId + static_cast<int>(row));
        }
    }
    return nullptr;
}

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
    if (process == search->process && IsWindowVisible(window) &&
        std::wcscmp(title, qbx::win32::kMainForm.caption) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// Until the program answers a message: its handlers, and the library calls inside them, are done.
void WaitIdle(HWND form) {
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutW(form, WM_NULL, 0, 0, SMTO_NORMAL, 20000, &ignored))
        Fail("waiting for the window");
}

}  // namespace

// The wide arguments: the mode text is Cyrillic, which the 8-bit code page of the process may lack.
int wmain(int argc, wchar_t** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: qbxnb_marks_e2e_driver PROGRAM LINE MODE_TEXT GO_FILE\n");
        return 2;
    }
    std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        Fail("starting the program");
    }

    // The window shows after its first refresh; 30 s covers a slow first start of Wine's display.
    Search search{process.dwProcessId, nullptr};
    for (int i = 0; i < 300 && !search.found; ++i) {
        EnumWindows(FindForm, reinterpret_cast<LPARAM>(&search));
        if (!search.found) Sleep(100);
    }
    if (!search.found) Fail("finding the window");
    HWND form = search.found;
    WaitIdle(form);

    HWND list = ControlOf(form, "lstCrates");
    const auto count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        std::wstring line(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
        line.resize(
            static_cast<size_t>(SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()))));
        std::printf("line %s\n", Utf8(line).c_str());
    }
    std::fflush(stdout);

    const int line = _wtoi(argv[2]);
    if (SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(line), 0) == LB_ERR) Fail("selecting the line");
    HWND mode = ControlOf(form, "cbbSecondMarkMode");
    const std::wstring mode_text = argv[3];
    const LRESULT entry = SendMessageW(mode, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(mode_text.c_str()));
    if (entry == CB_ERR || SendMessageW(mode, CB_SETCURSEL, static_cast<WPARAM>(entry), 0) == CB_ERR) {
        Fail("picking the mode");
    }
    RECT frame{};
    GetWindowRect(form, &frame);
    std::printf("selected %ld %ld %ld %ld\n", frame.left, frame.top, frame.right - frame.left,
                frame.bottom - frame.top);
    std::fflush(stdout);

    const std::wstring go = argv[4];
    for (int i = 0; i < 100 && GetFileAttributesW(go.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);

    PostMessageW(ControlOf(form, "btnStartSecondMarsk"), BM_CLICK, 0, 0);
    WaitIdle(form);
    std::printf("pressed\n");
    std::fflush(stdout);

    PostMessageW(form, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        Fail("waiting for the program to end");
    }
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    std::printf("exit %lu\n", code);
    return code == 0 ? 0 : 1;
}
