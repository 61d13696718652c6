#include "application_setup.h"

#include <QApplication>
#include <QString>

#include "qt_translations.h"
#include "window_icon.h"

#ifndef QBXNB_MARKS_VERSION
#error "QBXNB_MARKS_VERSION must carry the project version"
#endif

void SetUpApplication() {
    QApplication::setApplicationName(QStringLiteral("qbxnb-marks"));
    QApplication::setApplicationVersion(QStringLiteral(QBXNB_MARKS_VERSION));
    // Lets the desktop match the window to org.qbxnb.marks.desktop and its icon.
    QApplication::setDesktopFileName(QStringLiteral("org.qbxnb.marks"));
    // The icon is built into the program. Looking it up in the icon theme instead walks every theme
    // directory before the first frame (thousands of failed look-ups when it is not installed); the
    // desktop finds the installed one through the entry.
    QApplication::setWindowIcon(WindowIcon());
    InstallQtTranslations(*QApplication::instance());
}
