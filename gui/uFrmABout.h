// TFrmAbout: the About window (program name and version, the maker, the home page link), and
// GetAppFolder, the folder of the running program, with AppDocumentPath, where the program's
// documents ("Eula.rtf", "Changelog.txt") are found. The window is created once, hidden, at
// start-up (FrmAbout) and shown modally by the main window's "About" command as often as asked;
// it closes only through its close box or the system's close command.
//
// Thread safety: main (GUI) thread only.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

namespace Ui {
class TFrmAbout;
}

namespace qm {

class TFrmAbout : public QDialog {
    Q_OBJECT
  public:
    explicit TFrmAbout(QWidget* parent = nullptr);
    ~TFrmAbout() override;

    Ui::TFrmAbout* ui() const { return ui_.get(); }

    // Shows the window application-modal and returns when it is closed. In test mode the window
    // is shown (modal, without blocking) and the call returns at once.
    void ShowModal();

    // Test hooks: switch off blocking; count ShowModal calls.
    static void setTestMode(bool on);
    static int showCount();
    static void resetShowCount();

  public slots:
    void Label3Click();

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    std::unique_ptr<Ui::TFrmAbout> ui_;
};

// The About window of the running program, created at start-up; nullptr before.
extern TFrmAbout* FrmAbout;

// The folder of the running program's file (/proc/self/exe) with a trailing "/" (on Windows the
// module file's folder with its trailing backslash); "" if unknown.
std::string GetAppFolder();

// `folder` (ending in "/") joined with `relative` (a relative folder, with or without a
// trailing "/"), with every "." dropped and every ".." taking away the folder before it (never
// above "/"); ends in "/". Lexical only: right for a folder without symbolic links.
std::string JoinFolder(const std::string& folder, const std::string& relative);

// The path of the program's document `name`: GetAppFolder() + name when a regular file is there;
// else the same name in the installed data folder (QM_DOCUMENTS_FROM_PROGRAM relative to the
// program's folder: "../share/quillmere/" in the usual layout) when a regular file is there;
// else GetAppFolder() + name, which names no file.
std::string AppDocumentPath(const std::string& name);

}  // namespace qm
