// qbxnb-marks: the main window and nothing else. The tool has no options and no settings of its own;
// where the crate server is, is the crate library's business (QBXAPI_SERVER).
#include <QApplication>

#include "application_setup.h"
#include "qbxnb_marks.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    SetUpApplication();

    qbx::app::TMainForm form;
    form.show();
    return QApplication::exec();
}
