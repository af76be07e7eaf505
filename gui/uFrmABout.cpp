/*
 * Shows the about box and finds the documents that belong to the program. The box takes its texts
 * from the build settings and opens the homepage from its link; in test mode it is shown without
 * blocking. The path functions build on each other: the program's folder keeps its trailing
 * separator, the joining step relies on that, and the document lookup tries beside the program
 * before the installed folder.
 */
#include "gui/uFrmABout.h"

#include <QKeyEvent>
#include <QUrl>

#include "BuildSettings.h"
#include "gui/Application.h"
#include "gui/Desktop.h"
#include "gui/TitleBar.h"
#include "gui/WindowPlacement.h"
#include "platform/Files.h"
#include "platform/Listing.h"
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
    // The background first: the link takes its colour from what it stands on.
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    ui_->setupUi(this);
    setFixedSize(344, 122);
    CentreOnDesktop(this);
    KeepTitleBarButtons(this, TTitleBarButtons::CloseOnly);
    ui_->Label2->setText(QStringLiteral(QM_MAKER_LINE));
    ui_->Label3->setText(QStringLiteral(QM_HOMEPAGE));
    for (QLabel* label : {static_cast<QLabel*>(ui_->Label1), static_cast<QLabel*>(ui_->Label2),
                          static_cast<QLabel*>(ui_->Label3)}) {
        // Sized only now, because the width depends on the texts set just above.
        label->adjustSize();
    }
    connect(ui_->Label3, &TLinkLabel::clicked, this,
            [this] { RunGuarded([this] { Label3Click(); }); });
}

TFrmAbout::~TFrmAbout() = default;

void TFrmAbout::ShowModal() {
    ++gShowCount;
    // Set before showing, since Qt does not apply a change of modality to a window already
    // visible.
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

// QDialog would turn Escape into reject and Enter into a click on the default button, so these
// keys are kept from it.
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

// Keeps the trailing separator: "/opt/app/bin/prog" gives "/opt/app/bin/". A path without a
// separator gives an empty string.
std::string GetAppFolder() {
    const std::string path = platform::ModuleFileName();
    std::size_t end = path.size();
    while (end > 0 && !platform::IsPathSeparator(path[end - 1])) {
        --end;
    }
    return path.substr(0, end);
}

// Expects `folder` to be empty or end in a separator, and keeps it so. "/opt/app/bin/" with
// "../share/doc" is cut to "/opt/app/", then grows to "/opt/app/share/doc/". Empty parts and "."
// add nothing.
std::string JoinFolder(const std::string& folder, const std::string& relative) {
    std::string out = folder;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) {
            end = relative.size();
        }
        const std::string part = relative.substr(start, end - start);
        if (part == "..") {
            // Up to the separator before the folder's last one ('\\' too on Windows); a root
            // ("/", "C:\\") stays.
            std::size_t cut = out.size() > 1 ? out.size() - 1 : out.size();
            while (cut > 0 && !platform::IsPathSeparator(out[cut - 1])) {
                --cut;
            }
            // Zero means no separator precedes the last name, so "bin/" stays whole, like a drive
            // root.
            if (cut > 0) {
                out.resize(cut);
            }
        } else if (!part.empty() && part != ".") {
            out += part + "/";
        }
        start = end + 1;
    }
    return out;
}

std::string AppDocumentPath(const std::string& name) {
    const std::string besideProgram = GetAppFolder() + name;
    if (GetAppFolder().empty() || platform::FileExists(besideProgram)) {
        return besideProgram;
    }
    const std::string installed = JoinFolder(GetAppFolder(), QM_DOCUMENTS_FROM_PROGRAM) + name;
    // When neither file exists the path beside the program is returned, so a result does not prove
    // that the file is there.
    return platform::FileExists(installed) ? installed : besideProgram;
}

}  // namespace qm
