// TFrmEULA: the licence agreement window, and ConfirmEula, the prompt that runs before anything
// else of the program. The window shows "Eula.rtf", found beside the program or in the installed
// data folder (AppDocumentPath), as rich text, or as plain text when it is not RTF; it ends its
// modal loop only through Accept (result kResultOk, after storing EulaAccepted as yes) or
// Decline / the system's close command (result kResultAbort). Its title bar has no buttons and
// Escape does nothing.
//
// Thread safety: main (GUI) thread only.
#pragma once

#include <QDialog>
#include <QList>
#include <memory>

namespace Ui {
class TFrmEULA;
}

namespace qm {

// Returns true iff the program may go on: EulaAccepted reads yes, or the user accepted in the
// agreement window shown modally. Throws ERegistryError when EulaAccepted cannot be read.
bool ConfirmEula();

class TFrmEULA : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kResultOk = 1;
    static constexpr int kResultAbort = 3;

    explicit TFrmEULA(QWidget* parent = nullptr);
    ~TFrmEULA() override;

    Ui::TFrmEULA* ui() const { return ui_.get(); }

    // Runs the modal loop; returns kResultOk or kResultAbort. In test mode the scripted actions
    // run instead (see setTestActions); when they run out with the window still open, returns 0.
    int ShowModal();

    // What a test user does in the window, one after the other.
    enum class TestAction { Accept, Decline, Close, Escape };

    // Test hooks. In test mode ShowModal never blocks: it shows the window, performs the actions
    // set here (clicks on the real buttons, a close command, an Escape key press) until the
    // modal loop has ended, and hides the window. setTestAnswer(a) is setTestActions({a}).
    static void setTestMode(bool on);
    static void setTestActions(const QList<TestAction>& actions);
    static void setTestAnswer(TestAction action);
    // How often ShowModal ran since the last reset; the text the last window showed.
    static int shownCount();
    static QString lastShownText();
    static void resetTestState();

  public slots:
    void Button1Click();  // Accept
    void Button2Click();  // Decline
    void Label1Click();   // home page link

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;

  private:
    void FormCreate();

    std::unique_ptr<Ui::TFrmEULA> ui_;
    bool ended_ = false;
};

}  // namespace qm
