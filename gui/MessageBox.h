// Message boxes of the window program. Every box the program shows goes through these static
// functions, so tests can replace the blocking dialog: in test mode nothing is shown and every
// call is recorded instead.
//
// Thread safety: main (GUI) thread only, like every widget.
#pragma once

#include <QList>
#include <QString>

namespace qm {

class MessageBox {
  public:
    enum class Icon { Warning, Critical };

    // One recorded call.
    struct Shown {
        Icon icon;
        QString caption;
        QString text;
    };

    // Shows a box owned by the application (no parent window) with `caption`, `text`, the
    // warning icon and one OK button; returns when the user has closed it.
    static void warning(const QString& caption, const QString& text);

    // The same with the error (critical) icon.
    static void critical(const QString& caption, const QString& text);

    // Test hooks. In test mode no box is shown and no call blocks; each call is appended to
    // shown() in call order.
    static void setTestMode(bool on);
    static bool testMode();
    static QList<Shown> shown();
    static void clearShown();

  private:
    static void show(Icon icon, const QString& caption, const QString& text);
};

}  // namespace qm
