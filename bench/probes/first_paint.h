// Runs the event loop until a widget has been painted once: the moment an operator first sees it.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QObject>
#include <QWidget>

namespace qbxbench {

class PaintWatcher : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(watched, event);
    }
};

// False when no paint came within five seconds.
inline bool WaitForFirstPaint(QWidget& widget) {
    PaintWatcher watcher;
    widget.installEventFilter(&watcher);
    const QDeadlineTimer deadline(5000);
    while (!watcher.painted && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    widget.removeEventFilter(&watcher);
    return watcher.painted;
}

}  // namespace qbxbench
