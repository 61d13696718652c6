// qbxnb-marks.exe: the main window and nothing else. The tool has no options and no settings of its
// own; where the crate server is, is the crate library's business (QBXAPI_SERVER).
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include "qbxnb_marks.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // The accessible objects the window hands to screen readers reach them through COM, whose
    // single-threaded apartment a thread with windows joins. Should that fail, the window still works.
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));

    std::wstring failure;
    auto form = qbx::win32::TMainForm::Create(instance, failure);
    if (!form) {
        MessageBoxW(nullptr, failure.c_str(), qbx::win32::kMainForm.caption, MB_ICONERROR | MB_OK);
        if (com) CoUninitialize();
        return 1;
    }
    form->SetQuitOnDestroy(true);
    ShowWindow(form->Handle(), show);
    UpdateWindow(form->Handle());

    MSG message{};
    BOOL got;
    int status = 1;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0 && got != -1) {
        qbx::win32::DispatchFormMessage(form->Handle(), message);
    }
    if (got == 0) status = static_cast<int>(message.wParam);
    form.reset();
    if (com) CoUninitialize();
    return status;
}
