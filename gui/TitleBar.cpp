#include "gui/TitleBar.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace qm {

namespace {

#if QT_CONFIG(xcb)
// The Motif window manager hints (the property _MOTIF_WM_HINTS): which of the fields below
// count, the actions allowed, the decorations asked for.
struct TMotifHints {
    std::uint32_t Flags;
    std::uint32_t Functions;
    std::uint32_t Decorations;
    std::int32_t InputMode;
    std::uint32_t Status;
};
constexpr std::uint32_t kHintFunctions = 1U << 0;
constexpr std::uint32_t kHintDecorations = 1U << 1;
constexpr std::uint32_t kFunctionMove = 1U << 2;
constexpr std::uint32_t kFunctionClose = 1U << 5;
constexpr std::uint32_t kDecorationBorder = 1U << 1;
constexpr std::uint32_t kDecorationTitle = 1U << 3;

// Writes the hints for `buttons` on the native window of `window`, when it is an X11 window.
// The close command of the system (Alt+F4) stays allowed in either case: the windows handle it.
void AskForButtons(QWidget* window, TTitleBarButtons buttons) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) {
        return;
    }
    xcb_connection_t* connection = x11->connection();
    static constexpr char kName[] = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
    if (reply == nullptr) {
        return;
    }
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    TMotifHints hints{};
    hints.Flags = kHintFunctions | kHintDecorations;
    // The close function is what gives a title bar its close box; without a box the window
    // still takes the close command, which it treats itself.
    hints.Functions = kFunctionMove | (buttons == TTitleBarButtons::CloseOnly ? kFunctionClose : 0);
    hints.Decorations = kDecorationBorder | kDecorationTitle;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE,
                        static_cast<xcb_window_t>(window->winId()), atom, atom, 32,
                        sizeof hints / sizeof(std::uint32_t), &hints);
    xcb_flush(connection);
}
#else
void AskForButtons(QWidget*, TTitleBarButtons) {}
#endif

class TTitleBar : public QObject {
  public:
    TTitleBar(QWidget* window, TTitleBarButtons buttons)
        : QObject(window), window_(window), buttons_(buttons) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) {
            return false;
        }
        if (event->type() == QEvent::Show) {
            // The native window exists by now and is mapped only after this event.
            AskForButtons(window_, buttons_);
        } else if (event->type() == QEvent::WindowStateChange && window_->isMinimized()) {
            QTimer::singleShot(0, window_, [w = window_] {
                if (w->isMinimized() && w->isVisible()) {
                    w->showNormal();
                    w->activateWindow();
                }
            });
        }
        return false;
    }

  private:
    QWidget* window_;
    TTitleBarButtons buttons_;
};

}  // namespace

void KeepTitleBarButtons(QWidget* window, TTitleBarButtons buttons) {
    new TTitleBar(window, buttons);
}

}  // namespace qm
