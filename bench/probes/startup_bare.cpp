// The floor of start-up: a plain Qt window with the same ten widgets (the same form), the same
// sixteen lines typed in, no crate library, no mark logic, no icon; shown until its first frame, then
// a normal exit. Prints the phases' times, frame_ns, lines=<list lines> and painted=<0|1>.
#include <cstdio>

#include <QApplication>
#include <QListWidget>
#include <QString>
#include <QWidget>

#include "first_paint.h"
#include "ui_qbxnb_marks.h"

int main(int argc, char** argv) {
    const qbx::bench::Phases phases;
    QApplication app(argc, argv);
    phases.Mark("app_ms");
    QWidget form;
    Ui::TMainForm ui;
    ui.setupUi(&form);
    for (int i = 0; i < 16; ++i) {
        ui.lstCrates->addItem(QStringLiteral("QBX-NB-2: BENCH-%1").arg(i, 2, 10, QLatin1Char('0')));
    }
    phases.Mark("form_ms");
    form.show();
    const bool painted = qbx::bench::WaitForFirstFrame(form);
    qbx::bench::PrintFrameTime();
    phases.Mark("shown_ms");
    std::printf("lines=%d painted=%d\n", ui.lstCrates->count(), painted ? 1 : 0);
    return painted ? 0 : 1;
}
