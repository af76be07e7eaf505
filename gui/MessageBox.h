// Message boxes of the window program. Every box the program shows goes through these static
// functions, so tests can replace the blocking dialog: in test mode nothing is shown and every
// call is recorded instead.
//
// Thread safety: main (GUI) thread only, like every widget.
#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace qm {

class MessageBox {
  public:
    enum class Icon { Warning, Critical };

    // One recorded call.
    struct Shown {
        Icon Kind;
        QString Caption;
        QString Text;
        // The object name of the window the box was shown over, when it was held for one (see
        // THold); empty for a box owned by the application.
        QString Over;
    };

    // Shows a box owned by the application (no parent window) with `caption`, `text`, the
    // warning icon and one OK button; returns when the user has closed it.
    static void warning(const QString& caption, const QString& text);

    // The same with the error (critical) icon.
    static void critical(const QString& caption, const QString& text);

    // While a THold lives, every box asked for is held for `window`: the calls return at once,
    // and the boxes are shown afterwards, in the order asked for, over `window` just after it
    // is first shown (from the event loop). A window destroyed before it was ever shown lets
    // its held boxes go as boxes of the application. Used while the main window is created, so
    // an error at start does not appear before the window it belongs to. Not nested.
    class THold {
      public:
        explicit THold(QWidget* window);
        ~THold();
        THold(const THold&) = delete;
        THold& operator=(const THold&) = delete;
    };

    // Test hooks. In test mode no box is shown and no call blocks; each call is appended to
    // shown() in the order the boxes are shown.
    static void setTestMode(bool on);
    static QList<Shown> shown();
    static void clearShown();

  private:
    static void show(Icon icon, const QString& caption, const QString& text, QWidget* over);
    friend class THeldBoxes;
};

}  // namespace qm
