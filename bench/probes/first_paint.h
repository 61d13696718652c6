// Runs the event loop until a widget has been painted once and the display has the frame: the moment
// an operator first sees it; and the phases of a start, timed.
#pragma once

#include <chrono>
#include <cstdio>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QGuiApplication>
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

// False when no paint came within five seconds. The filter sees the paint event before the widget
// handles it; the frame is drawn and handed to the window system by the time processEvents returns,
// and sync() then waits until the display server has taken it (a round trip on X, nothing offscreen).
inline bool WaitForFirstFrame(QWidget& widget) {
    PaintWatcher watcher;
    widget.installEventFilter(&watcher);
    const QDeadlineTimer deadline(5000);
    while (!watcher.painted && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    widget.removeEventFilter(&watcher);
    if (watcher.painted) QGuiApplication::sync();
    return watcher.painted;
}

// Prints "frame_ns=<steady clock now>": the driver, on the same clock, takes its spawn time from it.
inline void PrintFrameTime() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("frame_ns=%lld ",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
}

}  // namespace qbx::bench
