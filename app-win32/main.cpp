// qbxnb-marks.exe: the main window and nothing else. The tool has no options and no settings of its
// own; where the crate server is, is the crate library's business (QBXAPI_SERVER).
#include <windows.h>

#include <commctrl.h>

#include "qbxnb_marks.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    std::wstring failure;
    auto form = qbx::win32::TMainForm::Create(instance, failure);
    if (!form) {
        MessageBoxW(nullptr, failure.c_str(), qbx::win32::kMainForm.caption, MB_ICONERROR | MB_OK);
        return 1;
    }
    form->SetQuitOnDestroy(true);
    ShowWindow(form->Handle(), show);
    UpdateWindow(form->Handle());

    MSG message{};
    BOOL got;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
        if (got == -1) return 1;
        qbx::win32::DispatchFormMessage(form->Handle(), message);
    }
    return static_cast<int>(message.wParam);
}
