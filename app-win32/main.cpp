// qbxnb-marks.exe: the main window and nothing else. The tool has no options and no settings of its
// own; where the crate server is, is the crate library's business (QBXAPI_SERVER).
#include <windows.h>

#include "label_access.h"
#include "qbxnb_marks.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    auto form = qbx::win32::ShowMainForm(instance, show);
    if (!form) return 1;

    MSG message{};
    BOOL got;
    int status = 1;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0 && got != -1) {
        qbx::win32::DispatchFormMessage(form->Handle(), message);
    }
    if (got == 0) status = static_cast<int>(message.wParam);
    form.reset();
    qbx::win32::EndAccessibility();
    return status;
}
