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
#include <string>

#include "program_window.h"

using qbx::win32::test::Fail;
using qbx::win32::test::ProgramWindow;
using qbx::win32::test::Utf8;

// The wide arguments: the mode text is Cyrillic, which the 8-bit code page of the process may lack.
int wmain(int argc, wchar_t** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: qbxnb_marks_e2e_driver PROGRAM LINE MODE_TEXT GO_FILE\n");
        return 2;
    }
    ProgramWindow program(argv[1]);
    HWND form = program.Form();

    HWND list = program.Control("lstCrates");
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
    HWND mode = program.Control("cbbSecondMarkMode");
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

    PostMessageW(program.Control("btnStartSecondMarsk"), BM_CLICK, 0, 0);
    program.WaitIdle();
    std::printf("pressed\n");
    std::fflush(stdout);

    const DWORD code = program.Close();
    std::printf("exit %lu\n", code);
    return code == 0 ? 0 : 1;
}
