#include "gui/Unit1.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QUrl>

#include "BuildSettings.h"
#include "gui/Application.h"
#include "gui/Desktop.h"
#include "gui/Keyboard.h"
#include "gui/MessageBox.h"
#include "gui/SendToLink.h"
#include "gui/TextColours.h"
#include "gui/WindowPlacement.h"
#include "gui/uFrmABout.h"
#include "gui/uSaveReg.h"
#include "platform/Files.h"
#include "ui_Unit1.h"

namespace qm {

TForm1::TForm1(const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TForm1>()) {
    ui_->setupUi(this);
    // Shrinking the window would cut off controls that cannot be reached otherwise.
    setMinimumSize(size());
    // The path box, first in the File page's tab order, takes typed text from the start.
    ui_->Edit1->setFocus();
    // The menu bar keeps the desktop's menu font rather than the window's.
    ui_->MainMenu1->setFont(QApplication::font("QMenuBar"));
    ui_->Label5->SetLinkText(QStringLiteral(QM_HOMEPAGE));
    SetStatusColour(ui_->Label2, false);
    SetStatusColour(ui_->Label4, false);
    CentreOnDesktop(this);
    ConnectHandlers();
    LetEnterPressButtons(this);
    LetKeysOpenMenu(ui_->MainMenu1);

    // A box asked for at start (a file on the command line that cannot be read, an error)
    // appears over this window once it is shown, not alone before it.
    const MessageBox::THold holdBoxes(this);
    creating_ = true;
    try {
        FormCreate(arguments);
    } catch (...) {
        creating_ = false;
        ShowException(std::current_exception());
    }
    creating_ = false;
}

TForm1::~TForm1() {
    // A running scan ends (after the file at hand) before anything of the window goes; a Scan
    // waiting further up the stack then returns without touching the window.
    ScanRunner.Cancel();
    FormDestroy();
}

void TForm1::RunHandler(const std::function<void()>& handler) {
    if (creating_) {
        handler();
        return;
    }
    RunGuarded(handler);
}

void TForm1::ConnectHandlers() {
    Ui::TForm1* u = ui_.get();
    const auto button = [this](QAbstractButton* b, void (TForm1::*handler)()) {
        connect(b, &QAbstractButton::clicked, this, [this, b, handler] {
            const TPressFocus keepFocus(b);
            RunHandler([this, handler] { (this->*handler)(); });
        });
    };
    const auto box = [this](QAbstractButton* b, void (TForm1::*handler)()) {
        connect(b, &QAbstractButton::toggled, this,
                [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); });
    };
    const auto action = [this](QAction* a, void (TForm1::*handler)()) {
        connect(a, &QAction::triggered, this,
                [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); });
    };
    button(u->Button1, &TForm1::Button1Click);
    button(u->Button2, &TForm1::Button2Click);
    button(u->Button3, &TForm1::Button3Click);
    button(u->Button7, &TForm1::Button7Click);
    button(u->Button4, &TForm1::Button4Click);
    button(u->Button5, &TForm1::Button5Click);
    button(u->Button6, &TForm1::Button6Click);
    button(u->Button8, &TForm1::Button8Click);
    button(u->Button10, &TForm1::Button10Click);
    button(u->Button14, &TForm1::Button14Click);
    connect(u->Edit1, &QLineEdit::textChanged, this,
            [this] { RunHandler([this] { Edit1Change(); }); });
    box(u->CheckBox1, &TForm1::CheckBox1Click);
    box(u->CheckBox2, &TForm1::CheckBox2Click);
    box(u->CheckBox3, &TForm1::CheckBox3Click);
    box(u->CheckBox4, &TForm1::CheckBox4Click);
    action(u->OpenChangelog1, &TForm1::OpenChangelog1Click);
    action(u->OpenEULA1, &TForm1::OpenEULA1Click);
    action(u->Exit1, &TForm1::Exit1Click);
    action(u->Homepage1, &TForm1::Homepage1Click);
    action(u->About1, &TForm1::About1Click);
    connect(u->Label5, &TLinkLabel::clicked, this,
            [this] { RunHandler([this] { Label5Click(); }); });
}

void TForm1::FormCreate(const QStringList& arguments) {
    setWindowTitle(QStringLiteral("Quillmere v1.2"));
    ui_->PageControl1->setCurrentIndex(0);
    // The working lists are members: they exist, empty, from here on.
    setAcceptDrops(true);

    // Each stored yes ticks its box, which runs the box's click handler; a stored no changes
    // nothing. The next option is read only after the previous box was ticked.
    ui_->CheckBox1->setChecked(LoadRegBool("SendTo"));
    ui_->CheckBox2->setChecked(LoadRegBool("EnableSort"));
    ui_->CheckBox3->setChecked(LoadRegBool("IgnoreEmptyLines"));
    ui_->CheckBox4->setChecked(LoadRegBool("RemoveEmptyLines"));

    // Exactly one argument that names an existing regular file, taken untrimmed: check it.
    if (arguments.size() == 2) {
        const QString& path = arguments[1];
        if (!path.isEmpty() && platform::FileExists(QFile::encodeName(path).toStdString())) {
            ui_->PageControl1->setCurrentIndex(0);
            ui_->Edit1->setText(path);
            Button2Click();
        }
    }
}

void TForm1::FormDestroy() {
    FileLines.ClearLines();
    FileLinesOrig.ClearLines();
    TextLines.ClearLines();
    TextLinesOrig.ClearLines();
    ScanRunner.ScanLog.ClearLines();
}

void TForm1::closeEvent(QCloseEvent* event) {
    event->accept();
    FormClose(event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    AppMessageDragEnter(event);
}

void TForm1::dropEvent(QDropEvent* event) {
    AppMessageDrop(event);
}

// --- Settings tab ---

void TForm1::CheckBox1Click() {
    const bool on = ui_->CheckBox1->isChecked();
    SaveRegBool("SendTo", on);
    UpdateSendToLink(on);
}

void TForm1::CheckBox2Click() {
    SaveRegBool("EnableSort", ui_->CheckBox2->isChecked());
}

void TForm1::CheckBox3Click() {
    SaveRegBool("IgnoreEmptyLines", ui_->CheckBox3->isChecked());
    if (ui_->CheckBox3->isChecked()) {
        ui_->CheckBox4->setChecked(false);
    }
}

void TForm1::CheckBox4Click() {
    SaveRegBool("RemoveEmptyLines", ui_->CheckBox4->isChecked());
    if (ui_->CheckBox4->isChecked()) {
        ui_->CheckBox3->setChecked(false);
    }
}

void TForm1::UpdateSendToLink(bool on) {
    if (on) {
        CreateSendToLink();
    } else {
        RemoveSendToLink();
    }
}

// --- Menus ---

namespace {
void OpenDocument(const char* name) {
    const std::string path = AppDocumentPath(name);
    if (!platform::FileExists(path)) {
        return;
    }
    Desktop::openUrl(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path))));
}

void OpenHomepage() {
    Desktop::openUrl(QUrl(QStringLiteral(QM_HOMEPAGE)));
}
}  // namespace

void TForm1::OpenChangelog1Click() {
    OpenDocument("Changelog.txt");
}

void TForm1::OpenEULA1Click() {
    OpenDocument("Eula.rtf");
}

void TForm1::Exit1Click() {
    close();
}

void TForm1::Homepage1Click() {
    OpenHomepage();
}

void TForm1::Label5Click() {
    OpenHomepage();
}

void TForm1::About1Click() {
    if (FrmAbout != nullptr) {
        FrmAbout->ShowModal();
    }
}

}  // namespace qm
