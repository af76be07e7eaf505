// The install test's stand-in for the installed window program. The test copies it beside the
// installed quillmere_gui, so the window program's own code runs from the installed folder and
// reports what it finds there, one item a line on standard output:
//
//   qm_install_probe agreement   the text the licence agreement window shows
//   qm_install_probe documents   the addresses "Open Changelog" and "Open EULA" open
//   qm_install_probe sendto      ticks "Add to SendTo menu"; the path of the entry written
//
// Every dialog is in test mode, so nothing blocks; a message box that would have been shown is
// printed on standard error and the probe ends with 1. Runs on any Qt platform (offscreen).
#include <QTextStream>
#include <cstring>

#include "gui/Application.h"
#include "gui/Desktop.h"
#include "gui/MessageBox.h"
#include "gui/SendToLink.h"
#include "gui/Unit1.h"
#include "gui/uFrmEULA.h"
#include "ui_Unit1.h"
#include "ui_uFrmEULA.h"

using namespace qm;

namespace {

void Agreement(QTextStream& out) {
    TFrmEULA eula;
    out << eula.ui()->RichEdit1->toPlainText() << "\n";
}

void Documents(QTextStream& out) {
    TForm1 form({QStringLiteral("quillmere_gui")});
    form.ui()->OpenChangelog1->trigger();
    form.ui()->OpenEULA1->trigger();
    for (const QUrl& url : Desktop::openedUrls()) {
        out << url.toString() << "\n";
    }
}

void SendTo(QTextStream& out) {
    TForm1 form({QStringLiteral("quillmere_gui")});
    form.ui()->CheckBox1->setChecked(true);
    out << QString::fromStdString(SendToLinkPath()) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    MessageBox::setTestMode(true);
    Desktop::setTestMode(true);
    QTextStream out(stdout);
    const char* mode = argc == 2 ? argv[1] : "";
    if (std::strcmp(mode, "agreement") == 0) {
        Agreement(out);
    } else if (std::strcmp(mode, "documents") == 0) {
        Documents(out);
    } else if (std::strcmp(mode, "sendto") == 0) {
        SendTo(out);
    } else {
        QTextStream(stderr) << "usage: qm_install_probe agreement|documents|sendto\n";
        return 2;
    }
    out.flush();
    for (const MessageBox::Shown& shown : MessageBox::shown()) {
        QTextStream(stderr) << "message box: " << shown.Caption << ": " << shown.Text << "\n";
    }
    return MessageBox::shown().isEmpty() ? 0 : 1;
}
