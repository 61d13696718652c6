// Start-up of the real window: the application object, TMainForm (whose constructor lists the crates
// through the library) and its first paint, then a normal exit. Run as a child process so that wall
// time and peak memory are the whole program's. Prints the phases' times, lines=<list lines> and
// painted=<0|1>. A failed refresh would stand in a modal box that nobody dismisses: the driver's
// deadline ends such a run, and the missing lines say why.
#include <chrono>
#include <cstdio>

#include <QApplication>

#include "first_paint.h"
#include "qbxnb_marks.h"

int main(int argc, char** argv) {
    const qbx::bench::Phases phases;
    QApplication app(argc, argv);
    phases.Mark("app_ms");
    TMainForm form;
    phases.Mark("form_ms");
    form.show();
    const bool painted = qbx::bench::WaitForFirstPaint(form);
    phases.Mark("shown_ms");
    std::printf("lines=%d painted=%d\n", form.CrateLineCount(), painted ? 1 : 0);
    return painted ? 0 : 1;
}
