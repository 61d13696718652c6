// The first settled frame of a Windows start-up probe: every message the start left in the thread's
// queue handled, the paints among them, until the queue is empty. Wine hands the windows' drawing to
// the display when a thread finds its queue empty, so by then the display has the frame. The probe
// then says so on stdout at once; the driver, whose clock is not Wine's, takes the moment that line
// comes in.
#pragma once

#include <windows.h>

#include <cstdio>

namespace qbx::bench {

// Handles what is queued for the thread, the form's keys as a dialog would, until nothing is left.
inline void RunUntilSettled(HWND form) {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) return;
        if (IsDialogMessageW(form, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    GdiFlush();
}

// "settled lines=<list lines> <phases>": one line, written through before anything else happens.
inline void SaySettled(int lines, const char* phases) {
    std::printf("settled lines=%d %s\n", lines, phases);
    std::fflush(stdout);
}

// Milliseconds since `start` on the performance counter, for the phases a probe prints.
inline double MillisecondsSince(const LARGE_INTEGER& start) {
    LARGE_INTEGER now{}, frequency{};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 /
           static_cast<double>(frequency.QuadPart);
}

}  // namespace qbx::bench
