/*
 * Shows the licence agreement and turns the user's choice into a result code. ConfirmEula looks at
 * the stored answer first and builds the window only when that is not yes. The constructor loads
 * the text, ShowModal runs the window, and the accept, decline and close paths all end in done,
 * which sets ended_. File-level variables carry the test script, the count and the shown text from
 * one window to the next.
 */
#include "gui/uFrmEULA.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QTextCursor>
#include <QTextOption>
#include <QUrl>

#include "BuildSettings.h"
#include "gui/Application.h"
#include "gui/Desktop.h"
#include "gui/Keyboard.h"
#include "gui/RtfReader.h"
#include "gui/TitleBar.h"
#include "gui/WindowPlacement.h"
#include "gui/uFrmABout.h"
#include "gui/uSaveReg.h"
#include "ui_uFrmEULA.h"

namespace qm {

namespace {
bool gTestMode = false;
QList<TFrmEULA::TestAction> gActions;
int gShownCount = 0;
QString gLastShownText;
}  // namespace

// The window lives only for this call. Any result but kResultOk counts as a refusal, including the
// 0 of a test script that runs out.
bool ConfirmEula() {
    if (LoadRegBool("EulaAccepted")) {
        return true;
    }
    TFrmEULA form;
    return form.ShowModal() == TFrmEULA::kResultOk;
}

TFrmEULA::TFrmEULA(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::TFrmEULA>()) {
    ui_->setupUi(this);
    setFixedSize(591, 319);
    CentreOnDesktop(this);
    KeepTitleBarButtons(this, TTitleBarButtons::None);
    LetEnterPressButtons(this);
    // Lines wrap at word boundaries only; a word wider than the view runs on, and the horizontal
    // scroll bar reaches it. Breaking such a word anywhere instead makes the layout scan the rest
    // of the word again for every line it makes: minutes for a long run of text without a blank.
    ui_->RichEdit1->setWordWrapMode(QTextOption::WordWrap);
    ui_->Label1->SetLinkText(QStringLiteral(QM_HOMEPAGE));
    connect(ui_->Button1, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { Button1Click(); }); });
    connect(ui_->Button2, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { Button2Click(); }); });
    connect(ui_->Label1, &TLinkLabel::clicked, this,
            [this] { RunGuarded([this] { Label1Click(); }); });
    FormCreate();
}

TFrmEULA::~TFrmEULA() = default;

// A document that can't be opened or read leaves the view as setupUi made it, and the window still
// asks for an answer.
void TFrmEULA::FormCreate() {
    QFile file(QFile::decodeName(QByteArray::fromStdString(AppDocumentPath("Eula.rtf"))));
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray bytes = file.readAll();
    // readAll can return part of the file when reading fails, so this check keeps a cut-off
    // agreement from being shown.
    if (file.error() != QFileDevice::NoError) {
        return;
    }
    if (!RtfToDocument(bytes, ui_->RichEdit1->document())) {
        ui_->RichEdit1->setPlainText(QString::fromLocal8Bit(bytes));
    }
    // The view opens at the start of the text.
    ui_->RichEdit1->moveCursor(QTextCursor::Start);
}

int TFrmEULA::ShowModal() {
    ++gShownCount;
    // Copied before the loop starts, because ConfirmEula's window is gone by the time a test asks
    // for the text.
    gLastShownText = ui_->RichEdit1->toPlainText();
    ended_ = false;
    if (!gTestMode) {
        return exec();
    }
    setResult(0);
    show();
    // The script is used up by one call. With {Escape, Accept, Decline}, Escape changes nothing,
    // Accept sets ended_ and gives 1, and Decline is skipped.
    const QList<TestAction> actions = gActions;
    gActions.clear();
    for (const TestAction action : actions) {
        if (ended_) {
            break;
        }
        switch (action) {
            case TestAction::Accept:
                ui_->Button1->click();
                break;
            case TestAction::Decline:
                ui_->Button2->click();
                break;
            case TestAction::Close:
                close();
                break;
            case TestAction::Escape: {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(this, &press);
                break;
            }
        }
    }
    hide();
    return ended_ ? result() : 0;
}

void TFrmEULA::Button1Click() {
    // Stored before the window ends: if this throws, done is not reached and the window stays
    // open. When the store is unavailable nothing is saved, yet the program goes on and asks again
    // at the next start.
    SaveRegBool("EulaAccepted", true);
    done(kResultOk);
}

void TFrmEULA::Button2Click() {
    done(kResultAbort);
}

void TFrmEULA::Label1Click() {
    Desktop::openUrl(QUrl(QStringLiteral(QM_HOMEPAGE)));
}

void TFrmEULA::closeEvent(QCloseEvent* event) {
    // A close command from the system counts as Decline.
    event->accept();
    // Without this test, a close command arriving after Accept would replace the result 1 with 3.
    if (!ended_) {
        Button2Click();
    }
}

void TFrmEULA::keyPressEvent(QKeyEvent* event) {
    // Escape does not close the window.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFrmEULA::done(int result) {
    ended_ = true;
    QDialog::done(result);
}

void TFrmEULA::setTestMode(bool on) {
    gTestMode = on;
}
void TFrmEULA::setTestActions(const QList<TestAction>& actions) {
    gActions = actions;
}
void TFrmEULA::setTestAnswer(TestAction action) {
    gActions = {action};
}
int TFrmEULA::shownCount() {
    return gShownCount;
}
QString TFrmEULA::lastShownText() {
    return gLastShownText;
}

// Leaves test mode itself as it is.
void TFrmEULA::resetTestState() {
    gActions.clear();
    gShownCount = 0;
    gLastShownText.clear();
}

}  // namespace qm
