// Runs the event loop until a widget has been painted once: the moment an operator first sees it;
// and the phases of a start, timed.
#pragma once

#include <chrono>
#include <cstdio>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QObject>
#include <QWidget>

namespace qbx::bench {

// Prints "name=<ms since main began>" at each phase's end, so a slow start shows where it was slow.
class Phases {
  public:
    void Mark(const char* name) const {
        const std::chrono::duration<double, std::milli> since = std::chrono::steady_clock::now() - start_;
        std::printf("%s=%.2f ", name, since.count());
    }

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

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

}  // namespace qbx::bench
