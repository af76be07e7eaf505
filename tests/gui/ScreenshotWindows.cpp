// gui_screenshot_windows: shows one window of the program as a user sees it, for screenshots
// taken by hand under a window manager (not a test; built only on request, never installed).
//
//   gui_screenshot_windows [--dark] eula|about|progress|main:PAGE [FILE]
//
// --dark gives the application a dark palette (the Fusion style with light text on dark
// grey), as a desktop's dark theme would. main:PAGE opens the main window on page PAGE (0 File,
// 1 File Scan, 2 String, 3 Settings) with FILE checked on the File page and a text checked on
// the String page, so that the status texts show; progress shows the main window with the
// progress dialog of a long Check (reading, 40 % done). The window stays until it is closed.
#include <QApplication>
#include <QStyleFactory>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <thread>

#include "GuiTestSupport.h"
#include "gui/Application.h"
#include "gui/Unit1.h"
#include "gui/WorkProgress.h"
#include "gui/uFrmABout.h"
#include "gui/uFrmEULA.h"
#include "ui_Unit1.h"

int main(int argc, char** argv) {
    qm::TApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (!args.isEmpty() && args.first() == QLatin1String("--dark")) {
        args.removeFirst();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(qm::test::DarkPalette());
    }
    if (args.isEmpty()) {
        std::fputs("usage: gui_screenshot_windows [--dark] eula|about|progress|main:PAGE [FILE]\n",
                   stderr);
        return 2;
    }
    const QString which = args.first();
    if (which == QLatin1String("eula")) {
        qm::TFrmEULA eula;
        eula.exec();
        return 0;
    }
    if (which == QLatin1String("about")) {
        qm::TFrmAbout about;
        about.exec();
        return 0;
    }
    if (which == QLatin1String("progress")) {
        qm::TForm1 form(QStringList{QStringLiteral("quillmere_gui")});
        form.show();
        QTimer::singleShot(500, &form, [&form] {
            qm::TWorkProgress::Run(&form, [](qm::TWorkProgress& progress) {
                progress.Report(qm::TProgressPhase::Reading, 40, 100);
                std::this_thread::sleep_for(std::chrono::seconds(60));
            });
        });
        return app.exec();
    }
    if (!which.startsWith(QLatin1String("main:"))) {
        return 2;
    }
    qm::TForm1 form(QStringList{QStringLiteral("quillmere_gui")});
    Ui::TForm1* u = form.ui();
    if (args.size() > 1) {
        u->Edit1->setText(args[1]);
        u->Button2->click();
    }
    u->Memo1->setPlainText(QStringLiteral("one\ntwo\nthree\n"));
    u->Button4->click();
    u->PageControl1->setCurrentIndex(which.mid(5).toInt());
    form.show();
    return app.exec();
}
