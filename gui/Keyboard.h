// The keyboard conventions of the program's windows, as a desktop user expects them:
//   - Enter (Return or the keypad's Enter) presses the push button that has the focus, as Space
//     does. Enter never presses a button that lacks the focus: no button is a default button.
//   - F10, or Alt pressed and released on its own, opens the first menu of the menu bar.
//   - A button keeps the focus through its own press (TPressFocus).
//
// Thread safety: main (GUI) thread only, like the widgets.
#pragma once

#include <QMetaObject>
#include <QPointer>

class QAbstractButton;
class QMenuBar;
class QWidget;

namespace qm {

// Lets Enter press each push button inside `window` while that button has the focus. Held keys
// do not repeat the press. Covers the buttons that exist when called.
void LetEnterPressButtons(QWidget* window);

// Lets F10 and a lone Alt open the first menu of `menuBar` (its first item selected) while the
// focus is in the menu bar's window. Alt counts as alone when no other key and no mouse button
// was pressed between its press and its release.
void LetKeysOpenMenu(QMenuBar* menuBar);

// Keeps the focus on a button through one press of it; lives as long as the press (a press may
// run the event loop). When it ends and the button had the focus when the press began:
//   - the button gets the focus back if it is still enabled and shown;
//   - for a button that the press left disabled, the focus stays where disabling it moved it:
//     on the next control in the tab order;
//   - a focus that the user moved to another control of the window meanwhile stays there.
class TPressFocus {
  public:
    explicit TPressFocus(QAbstractButton* button);
    ~TPressFocus();
    TPressFocus(const TPressFocus&) = delete;
    TPressFocus& operator=(const TPressFocus&) = delete;

  private:
    QPointer<QAbstractButton> button_;
    bool hadFocus_ = false;
    bool movedElsewhere_ = false;
    QMetaObject::Connection watch_;
};

}  // namespace qm
