// Dismisses the error boxes a window shows while a test drives it, and keeps what each one said.
// A report is modal and blocks the code that raised it, so the catcher works from timer ticks that
// the box's own event loop delivers.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "qbxnb_marks.h"

namespace qbx::test {

struct CaughtReport {
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QMessageBox::StandardButton> buttons;  // one per button the box shows
    bool modal = false;
    bool window_visible = false;  // whether a main window was on screen when the report came up
};

class ReportCatcher : public QObject {
  public:
    // A box still up after this long was missed; it is closed so that the test fails instead of hanging.
    static constexpr int kDeadlineMs = 10000;

    ReportCatcher() {
        connect(&poll_, &QTimer::timeout, this, &ReportCatcher::Poll);
        poll_.start(5);
    }

    QList<CaughtReport> reports;
    bool missed = false;  // a box had to be closed at the deadline

    QStringList Texts() const {
        QStringList texts;
        for (const CaughtReport& r : reports) texts << r.text;
        return texts;
    }

  private:
    void Poll() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            CaughtReport r;
            r.text = box->text();
            r.icon = box->icon();
            for (QAbstractButton* b : box->buttons()) r.buttons << box->standardButton(b);
            r.modal = box->isModal();
            r.window_visible = MainWindowVisible();
            reports << r;
            box->done(QMessageBox::Ok);
            deadline_.setRemainingTime(kDeadlineMs);
            return;
        }
        if (deadline_.hasExpired()) {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    missed = true;
                    box->done(QMessageBox::Ok);
                }
            }
            deadline_.setRemainingTime(kDeadlineMs);
        }
    }

    static bool MainWindowVisible() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<app::TMainForm*>(w) && w->isVisible()) return true;
        }
        return false;
    }

    QTimer poll_;
    QDeadlineTimer deadline_{kDeadlineMs};
};

}  // namespace qbx::test
