// Start-up of qbxnb-marks.exe as its wWinMain does it (ShowMainForm), up to the first settled frame
// (settled_frame.h), then a normal exit. Built like the program (the same libraries, manifest, icon
// and version resource), so that loading it costs what loading the program does. Prints
// "settled lines=<list lines>" and the time to the window shown.
#include <windows.h>

#include <cstdio>

#include "label_access.h"
#include "qbxnb_marks.h"
#include "settled_frame.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    LARGE_INTEGER start{};
    QueryPerformanceCounter(&start);
    auto form = qbx::win32::ShowMainForm(instance, show);
    if (!form) {
        std::printf("failed=window\n");
        return 1;
    }
    const double shown_ms = qbx::bench::MillisecondsSince(start);
    qbx::bench::RunUntilSettled(form->Handle());
    char phases[64];
    std::snprintf(phases, sizeof phases, "shown_ms=%.2f settled_ms=%.2f", shown_ms,
                  qbx::bench::MillisecondsSince(start));
    qbx::bench::SaySettled(form->CrateLineCount(), phases);
    form.reset();
    qbx::win32::EndAccessibility();
    return 0;
}
