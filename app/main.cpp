// qbxnb-marks: the main window and nothing else. The tool has no options and no settings of its own;
// where the crate server is, is the crate library's business (QBXAPI_SERVER).
#include <QApplication>
#include <QIcon>

#include "qbxnb_marks.h"
#include "qt_translations.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qbxnb-marks"));
    QApplication::setApplicationVersion(QStringLiteral(QBXNB_MARKS_VERSION));
    // Lets the desktop match the window to org.qbxnb.marks.desktop and its icon.
    QApplication::setDesktopFileName(QStringLiteral("org.qbxnb.marks"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("qbxnb-marks")));
    InstallQtTranslations(app);

    TMainForm form;
    form.show();
    return QApplication::exec();
}
