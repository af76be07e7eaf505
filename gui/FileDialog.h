// The open-file, save-file and folder dialogs of the window program. Every such dialog goes
// through these static functions, so tests can pre-answer the next call instead of blocking.
//
// The dialogs have no filter, no title of their own and no default extension; the save dialog
// replaces an existing file without asking. Remembering the last confirmed name is the caller's
// business: it passes the name to start with.
//
// Thread safety: main (GUI) thread only.
#pragma once

#include <QString>

class QFileDialog;
class QWidget;

namespace qm {

class FileDialog {
  public:
    // Shows the open dialog starting at `initialName` (may be empty). Returns the chosen path,
    // or an empty string when cancelled. The dialog accepts names of files that do not exist.
    static QString getOpenFileName(QWidget* parent, const QString& initialName);

    // Shows the save dialog starting at `initialName`. Returns the chosen path, or an empty
    // string when cancelled. Never asks before replacing a file.
    static QString getSaveFileName(QWidget* parent, const QString& initialName);

    // Shows the folder picker with `title`. Returns the chosen folder, or an empty string when
    // cancelled.
    static QString getExistingDirectory(QWidget* parent, const QString& title);

    // Prepares the program's own (not the desktop's) open or save `dialog` before it is shown:
    // the detailed list, with the Size and Date Modified columns wide enough for their longest
    // texts; when first shown, the dialog widens until the Name, Size, Type and Date Modified
    // columns all fit the list's width, as far as the screen allows. A desktop's own dialog is
    // left alone.
    static void SizeToShowColumns(QFileDialog& dialog);

    // Prepares `dialog` as the folder picker titled `title`: folders only, an existing one to be
    // chosen, sized by the same rule as the open and save dialogs (SizeToShowColumns).
    static void SetUpFolderPicker(QFileDialog& dialog, const QString& title);

    // Test hooks. In test mode no dialog is shown: the next getOpenFileName/getSaveFileName
    // returns the name set by setNextFileName (an empty string = cancel), the next
    // getExistingDirectory the folder set by setNextDirectory; each answer is used once, and a
    // call without a pre-set answer counts as cancel. Every call is counted and remembers its
    // initial name or title.
    static void setTestMode(bool on);
    static void setNextFileName(const QString& name);
    static void setNextDirectory(const QString& path);
    static QString lastInitialName();
    static QString lastTitle();
    static int callCount();
    // Forgets pre-set answers, the last initial name and title, and sets the count to 0.
    static void resetTestState();
};

}  // namespace qm
