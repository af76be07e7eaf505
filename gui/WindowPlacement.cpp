#include "gui/WindowPlacement.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMargins>
#include <QScreen>
#include <QWidget>

namespace qm {

namespace {

// How long after showing a window a late-known frame still re-centres it.
constexpr qint64 kRecentreWithinMs = 1000;

// The frame around `window` as the window system reports it now; none before it is shown.
QMargins FrameOf(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(),
                    frame.right() - client.right(), frame.bottom() - client.bottom());
}

// The frame `window` will get: its own when known, else that of another window of the program
// on the screen (the same window manager draws both), else none.
QMargins ExpectedFrame(const QWidget* window) {
    const QMargins own = FrameOf(window);
    if (!own.isNull()) {
        return own;
    }
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other != window && other->isVisible() && !FrameOf(other).isNull()) {
            return FrameOf(other);
        }
    }
    return QMargins();
}

class TCentring : public QObject {
  public:
    explicit TCentring(QWidget* window) : QObject(window), window_(window) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) {
            return false;
        }
        if (event->type() == QEvent::Show) {
            assumed_ = ExpectedFrame(window_);
            Centre(assumed_);
            shown_.start();
        } else if (event->type() == QEvent::WindowActivate && shown_.isValid()) {
            const bool soon = shown_.elapsed() < kRecentreWithinMs;
            shown_.invalidate();
            const QMargins frame = FrameOf(window_);
            if (soon && frame != assumed_) {
                Centre(frame);
            }
        }
        return false;
    }

  private:
    // Moves the window so that its client area grown by `frame` is centred on the free area.
    void Centre(const QMargins& frame) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr) {
            return;
        }
        const QRect area = screen->availableGeometry();
        const QSize outer = window_->size().grownBy(frame);
        const QPoint topLeft =
            area.center() - QPoint((outer.width() - 1) / 2, (outer.height() - 1) / 2);
        window_->move(topLeft);  // a window's position is that of its frame
    }

    QWidget* window_;
    QMargins assumed_;
    QElapsedTimer shown_;
};

}  // namespace

void CentreOnDesktop(QWidget* window) {
    new TCentring(window);
}

}  // namespace qm
