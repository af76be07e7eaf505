#include "gui/WindowPlacement.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMargins>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace qm {

namespace {

// How long after showing a window a late-known frame still re-centres it, and how often the
// frame is looked at meanwhile.
constexpr qint64 kRecentreWithinMs = 1000;
constexpr int kFrameLookMs = 50;

// The frame around `window` as the window system reports it now; none before it is shown.
QMargins FrameOf(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle != nullptr && handle->isVisible() ? handle->frameMargins() : QMargins();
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
        look_.setInterval(kFrameLookMs);
        connect(&look_, &QTimer::timeout, this, [this] { LookAtFrame(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) {
            return false;
        }
        if (event->type() == QEvent::Show) {
            assumed_ = ExpectedFrame(window_);
            Centre(assumed_);
            shown_.start();
            look_.start();
        } else if (event->type() == QEvent::Move || event->type() == QEvent::WindowActivate) {
            LookAtFrame();
        }
        return false;
    }

  private:
    // Centres the window again once its real frame is known and differs from the assumed one;
    // gives up a while after showing.
    void LookAtFrame() {
        if (!shown_.isValid()) {
            return;
        }
        const QMargins frame = FrameOf(window_);
        if (shown_.elapsed() >= kRecentreWithinMs) {
            Done();
        } else if (!frame.isNull() && frame != assumed_) {
            Done();
            Centre(frame);
        }
    }

    void Done() {
        shown_.invalidate();
        look_.stop();
    }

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
        if (frame.isNull()) {
            window_->move(topLeft);  // a window's position is that of its frame, when it has one
        } else {
            window_->setGeometry(
                QRect(topLeft + QPoint(frame.left(), frame.top()), window_->size()));
        }
    }

    QWidget* window_;
    QMargins assumed_;
    QElapsedTimer shown_;
    QTimer look_;
};

}  // namespace

void CentreOnDesktop(QWidget* window) {
    new TCentring(window);
}

}  // namespace qm
