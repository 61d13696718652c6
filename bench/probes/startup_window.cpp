// Start-up of the real program, as its main does it: the application object, the program's identity
// and icon, TMainForm (whose constructor lists the crates through the library) and its first frame,
// then a normal exit. Run as a child process so that wall time and peak memory are the whole
// program's. Prints the phases' times, frame_ns, lines=<list lines> and painted=<0|1>. A failed
// refresh would stand in a modal box that nobody dismisses: the driver's deadline ends such a run, and
// the missing lines say why.
#include <cstdio>

#include <QApplication>

#include "application_setup.h"
#include "first_paint.h"
#include "qbxnb_marks.h"

int main(int argc, char** argv) {
    const qbx::bench::Phases phases;
    QApplication app(argc, argv);
    SetUpApplication();
    phases.Mark("app_ms");
    qbx::app::TMainForm form;
    phases.Mark("form_ms");
    form.show();
    const bool painted = qbx::bench::WaitForFirstFrame(form);
    qbx::bench::PrintFrameTime();
    phases.Mark("shown_ms");
    std::printf("lines=%d painted=%d\n", form.CrateLineCount(), painted ? 1 : 0);
    return painted ? 0 : 1;
}
