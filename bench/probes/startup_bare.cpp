// The floor of start-up: a plain Qt window with the same ten widgets (the same form), no crate
// library, no mark logic, no icon; its mode boxes list the modes and show the first, as the real
// window's do, so that both first frames show the same; shown until its first frame, then a normal
// exit. With --refresh it first lists the crates of the server that QBXAPI_SERVER names by the raw
// refresh (raw_refresh.h), the floor of the real window's first refresh. Prints the phases' times,
// frame_ns, lines=<list lines> and painted=<0|1>.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QString>
#include <QWidget>

#include "first_paint.h"
#include "mark_vocabulary.h"
#include "raw_refresh.h"
#include "ui_qbxnb_marks.h"

int main(int argc, char** argv) {
    const qbx::bench::Phases phases;
    const bool refresh = argc > 1 && std::strcmp(argv[1], "--refresh") == 0;
    QApplication app(argc, argv);
    phases.Mark("app_ms");
    QWidget form;
    Ui::TMainForm ui;
    ui.setupUi(&form);
    for (QComboBox* box : {ui.cbbSecondMarkMode, ui.cbbStartMarkMode}) {
        for (const qbx::MarkMode& mode : qbx::kMarkModes)
            box->addItem(QString::fromUtf16(mode.entry.data(), static_cast<qsizetype>(mode.entry.size())));
        box->setCurrentIndex(0);
    }
    if (refresh) {
        const auto port = qbx::bench::PortOfAddress(std::getenv("QBXAPI_SERVER"));
        const auto lines = port ? qbx::bench::RawRefreshLines(*port) : std::nullopt;
        if (!lines) {
            std::printf("failed=refresh\n");
            return 1;
        }
        for (const std::string& line : *lines) ui.lstCrates->addItem(QString::fromStdString(line));
    }
    phases.Mark("form_ms");
    form.show();
    const bool painted = qbx::bench::WaitForFirstFrame(form);
    qbx::bench::PrintFrameTime();
    phases.Mark("shown_ms");
    std::printf("lines=%d painted=%d\n", ui.lstCrates->count(), painted ? 1 : 0);
    return painted ? 0 : 1;
}
