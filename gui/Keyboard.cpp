/*
 * Event filters turn key presses into button clicks and menu openings, and a scoped guard puts the
 * focus back after a press. The Enter filter sits on single buttons, while the menu filter sits on
 * the application object and carries one flag from an Alt press to its release. The guard works
 * apart from both: it notes the focus when constructed, listens to focus changes during the press
 * and decides in its destructor.
 */
#include "gui/Keyboard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

namespace qm {

namespace {

bool IsEnterKey(const QKeyEvent* key) {
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier, so that one is masked out; Ctrl+Enter or
    // Shift+Enter still fails the test.
    return enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Presses the watched push button on Enter while it has the focus (key events go to the focus
// widget only).
class TEnterPressesButton : public QObject {
  public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<const QKeyEvent*>(event);
        auto* button = qobject_cast<QPushButton*>(watched);
        if (button == nullptr || !IsEnterKey(key) || !button->isEnabled()) {
            return false;
        }
        // A repeat is swallowed without a click, so holding Enter presses once and the button
        // never sees the repeats.
        if (!key->isAutoRepeat()) {
            button->click();
        }
        return true;
    }
};

// Opens the menu bar's first menu on F10 and on a lone Alt. Watches every event of the program
// and acts only on those aimed at a widget of the menu bar's window.
class TMenuKeys : public QObject {
  public:
    explicit TMenuKeys(QMenuBar* menuBar) : QObject(menuBar), menuBar_(menuBar) {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
                return KeyPressed(watched, static_cast<const QKeyEvent*>(event));
            case QEvent::KeyRelease:
                return KeyReleased(watched, static_cast<const QKeyEvent*>(event));
            case QEvent::MouseButtonPress:
            case QEvent::WindowDeactivate:
                altAlone_ = false;
                return false;
            default:
                return false;
        }
    }

  private:
    bool InWindow(QObject* watched) const {
        const auto* widget = qobject_cast<const QWidget*>(watched);
        return widget != nullptr && widget->window() == menuBar_->window();
    }

    static bool OnlyAlt(const QKeyEvent* key) {
        return key->key() == Qt::Key_Alt &&
               (key->modifiers() & ~(Qt::AltModifier | Qt::KeypadModifier)) == Qt::NoModifier;
    }

    bool KeyPressed(QObject* watched, const QKeyEvent* key) {
        if (!InWindow(watched)) {
            altAlone_ = false;
            return false;
        }
        if (OnlyAlt(key)) {
            // A fresh press sets the flag, but a repeat only keeps it: after Alt then Tab it is
            // false, and further repeats of the held Alt cannot set it again.
            altAlone_ = altAlone_ || !key->isAutoRepeat();
            return false;
        }
        altAlone_ = false;
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::NoModifier) {
            OpenFirstMenu();
            return true;
        }
        return false;
    }

    bool KeyReleased(QObject* watched, const QKeyEvent* key) {
        if (key->key() != Qt::Key_Alt || !altAlone_ || !InWindow(watched)) {
            return false;
        }
        altAlone_ = false;
        OpenFirstMenu();
        return true;
    }

    // Takes the first visible, enabled entry that has a menu and stops there, even if that menu
    // has no item to select. With no such entry it does nothing, yet the callers still consume the
    // key.
    void OpenFirstMenu() {
        for (QAction* action : menuBar_->actions()) {
            QMenu* menu = QMenu::menuInAction(action);
            if (menu == nullptr || !action->isVisible() || !action->isEnabled()) {
                continue;
            }
            menuBar_->setActiveAction(action);  // opens the menu
            for (QAction* item : menu->actions()) {
                if (item->isVisible() && item->isEnabled() && !item->isSeparator()) {
                    menu->setActiveAction(item);
                    break;
                }
            }
            return;
        }
    }

    QMenuBar* menuBar_;
    bool altAlone_ = false;
};

}  // namespace

void LetEnterPressButtons(QWidget* window) {
    // One filter serves all the buttons; the window owns it as its parent.
    auto* filter = new TEnterPressesButton(window);
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        button->installEventFilter(filter);
    }
}

void LetKeysOpenMenu(QMenuBar* menuBar) {
    new TMenuKeys(menuBar);
}

TPressFocus::TPressFocus(QAbstractButton* button) : button_(button) {
    const QWidget* window = button->window();
    // Read before the press does its work: once a handler has disabled the button, the focus has
    // already moved on and this would be false.
    hadFocus_ = window->focusWidget() == button;
    if (!hadFocus_) {
        return;
    }
    // Disabling the focused control moves the focus on by itself; any other move between two
    // controls of this window is the user's (or a handler's) choice, which stands.
    watch_ = QObject::connect(qApp, &QApplication::focusChanged,
                              [this, window](QWidget* old, QWidget* now) {
                                  // A dialog opened by the press moves the focus to another window
                                  // or to none, which does not count as a move. An old widget that
                                  // is already disabled lost the focus through being disabled, so
                                  // that does not count either.
                                  if (old != nullptr && now != nullptr && old->window() == window &&
                                      now->window() == window && old->isEnabled()) {
                                      movedElsewhere_ = true;
                                  }
                              });
}

TPressFocus::~TPressFocus() {
    // The connection's lambda holds this object's address and has no context object to end it, so
    // it must be cut here.
    QObject::disconnect(watch_);
    // The QPointer is null if the press destroyed the button.
    if (!hadFocus_ || movedElsewhere_ || button_.isNull()) {
        return;
    }
    if (button_->isEnabled() && button_->isVisible()) {
        button_->setFocus(Qt::OtherFocusReason);
    }
}

}  // namespace qm
