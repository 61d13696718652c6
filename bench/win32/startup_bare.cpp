// The floor of the Windows window's start-up: a plain Win32 window with the same ten standard
// controls (the form's table, main_form.h), geometry, captions and Tahoma -11, and nothing else: no
// crate library, no mark logic, no icon, no accessibility. With --refresh it first lists the crates of
// the server that QBXAPI_SERVER names by the raw refresh (raw_refresh.h), the floor of the window's
// first refresh. Shown until its first settled frame (settled_frame.h), then a normal exit. Prints
// "settled lines=<list lines>" and the time to the window shown.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "main_form.h"
#include "mark_vocabulary.h"
#include "raw_refresh.h"
#include "settled_frame.h"

namespace {

constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;

LRESULT CALLBACK BareProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(window, message, wparam, lparam);
}

std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    wide.resize(static_cast<size_t>(
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size())) - 1));
    return wide;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int show) {
    using qbx::win32::kMainForm;
    LARGE_INTEGER start{};
    QueryPerformanceCounter(&start);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = BareProc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    window_class.lpszClassName = L"qbxBenchBareForm";
    RECT frame{0, 0, kMainForm.client_width, kMainForm.client_height};
    AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
    HWND form = RegisterClassExW(&window_class)
                    ? CreateWindowExW(kExStyle, window_class.lpszClassName, kMainForm.caption, kStyle,
                                      CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                                      frame.bottom - frame.top, nullptr, nullptr, instance, nullptr)
                    : nullptr;
    HFONT font = CreateFontW(kMainForm.font_height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, kMainForm.font_face);
    if (!form || !font) {
        std::printf("failed=window\n");
        return 1;
    }
    HWND list = nullptr;
    for (size_t row = 0; row < qbx::win32::kMainFormControls.size(); ++row) {
        const qbx::win32::FormControl& item = qbx::win32::kMainFormControls[row];
        int height = item.height;
        if (item.contents == qbx::win32::Contents::ModeEntries)
            height += static_cast<int>(qbx::kMarkModes.size()) * kMainForm.text_height + 2;
        HWND made = CreateWindowExW(item.kind->ex_style, item.kind->window_class, item.text ? item.text : L"",
                                    WS_CHILD | WS_VISIBLE | item.kind->style, item.left, item.top, item.width,
                                    height, form, reinterpret_cast<HMENU>(static_cast<INT_PTR>(100 + row)),
                                    instance, nullptr);
        if (!made) {
            std::printf("failed=control\n");
            return 1;
        }
        SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (item.contents == qbx::win32::Contents::ModeEntries) {
            for (const qbx::MarkMode& mode : qbx::kMarkModes)
                SendMessageW(made, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(mode.entry.data()));
            SendMessageW(made, CB_SETCURSEL, 0, 0);
        }
        if (item.contents == qbx::win32::Contents::Empty) list = made;
    }
    if (command_line && std::wcsstr(command_line, L"--refresh")) {
        const auto port = qbx::bench::PortOfAddress(std::getenv("QBXAPI_SERVER"));
        const auto lines = port ? qbx::bench::RawRefreshLines(*port) : std::nullopt;
        if (!lines) {
            std::printf("failed=refresh\n");
            return 1;
        }
        for (const std::string& line : *lines)
            SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(line).c_str()));
    }
    ShowWindow(form, show);
    UpdateWindow(form);
    const double shown_ms = qbx::bench::MillisecondsSince(start);
    qbx::bench::RunUntilSettled(form);
    char phases[64];
    std::snprintf(phases, sizeof phases, "shown_ms=%.2f settled_ms=%.2f", shown_ms,
                  qbx::bench::MillisecondsSince(start));
    qbx::bench::SaySettled(static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0)), phases);
    DestroyWindow(form);
    DeleteObject(font);
    return 0;
}
