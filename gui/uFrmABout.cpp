#include "gui/uFrmABout.h"

#include <QKeyEvent>
#include <QUrl>

#include "BuildSettings.h"
#include "gui/Application.h"
#include "gui/Desktop.h"
#include "gui/WindowPlacement.h"
#include "platform/Files.h"
#include "ui_uFrmABout.h"

namespace qm {

TFrmAbout* FrmAbout = nullptr;

namespace {
bool gTestMode = false;
int gShowCount = 0;
}  // namespace

TFrmAbout::TFrmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::TFrmAbout>()) {
    ui_->setupUi(this);
    setFixedSize(344, 122);
    CentreOnDesktop(this);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    ui_->Label2->setText(QStringLiteral(QM_MAKER_LINE));
    ui_->Label3->setText(QStringLiteral(QM_HOMEPAGE));
    for (QLabel* label : {static_cast<QLabel*>(ui_->Label1), static_cast<QLabel*>(ui_->Label2),
                          static_cast<QLabel*>(ui_->Label3)}) {
        label->adjustSize();
    }
    connect(ui_->Label3, &TLinkLabel::clicked, this,
            [this] { RunGuarded([this] { Label3Click(); }); });
}

TFrmAbout::~TFrmAbout() = default;

void TFrmAbout::ShowModal() {
    ++gShowCount;
    setWindowModality(Qt::ApplicationModal);
    if (gTestMode) {
        show();
        return;
    }
    exec();
}

void TFrmAbout::Label3Click() {
    Desktop::openUrl(QUrl(QStringLiteral(QM_HOMEPAGE)));
}

void TFrmAbout::keyPressEvent(QKeyEvent* event) {
    // Neither Escape nor Enter closes the window.
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void TFrmAbout::setTestMode(bool on) {
    gTestMode = on;
}
int TFrmAbout::showCount() {
    return gShowCount;
}
void TFrmAbout::resetShowCount() {
    gShowCount = 0;
}

std::string GetAppFolder() {
    const std::string path = platform::ModuleFileName();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    return path.substr(0, slash + 1);
}

}  // namespace qm
