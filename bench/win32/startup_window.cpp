// Start-up of qbxnb-marks.exe, as its wWinMain does it, up to the first settled frame
// (settled_frame.h), then a normal exit. Built like the program (the same libraries, manifest, icon
// and version resource), so that loading it costs what loading the program does. Prints
// "settled lines=<list lines>" and the window's construction time.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <cstdio>

#include "qbxnb_marks.h"
#include "settled_frame.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    LARGE_INTEGER start{};
    QueryPerformanceCounter(&start);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    std::wstring failure;
    auto form = qbx::win32::TMainForm::Create(instance, failure);
    if (!form) {
        std::printf("failed=window\n");
        return 1;
    }
    const double form_ms = qbx::bench::MillisecondsSince(start);
    ShowWindow(form->Handle(), show);
    UpdateWindow(form->Handle());
    qbx::bench::RunUntilSettled(form->Handle());
    char phases[64];
    std::snprintf(phases, sizeof phases, "form_ms=%.2f settled_ms=%.2f", form_ms, qbx::bench::MillisecondsSince(start));
    qbx::bench::SaySettled(form->CrateLineCount(), phases);
    form.reset();
    if (com) CoUninitialize();
    return 0;
}
