// File Scan tab of the main window: "...", Scan, Stop, the live progress line, and the window's
// close while a scan runs.
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <system_error>

#include "engine/LineList.h"
#include "gui/Application.h"
#include "gui/FileDialog.h"
#include "gui/Unit1.h"
#include "platform/Files.h"
#include "ui_Unit1.h"

namespace qm {

namespace {
// How often the live line is refreshed while a scan runs.
constexpr int kScanProgressIntervalMs = 250;

std::string ToBytes(const QString& text) {
    return QFile::encodeName(text).toStdString();
}
}  // namespace

void TForm1::Button10Click() {
    QString path;
    if (BrowseForFolder(path, QStringLiteral("Select a folder"))) {
        ui_->LabeledEdit15->setText(path);
    }
}

bool TForm1::BrowseForFolder(QString& path, const QString& title) {
    const QString chosen = FileDialog::getExistingDirectory(this, title);
    if (chosen.isEmpty()) {
        return false;
    }
    path = chosen;
    return true;
}

void TForm1::Button8Click() {
    if (ScanRunning()) {
        return;  // one scan at a time
    }
    const std::string folder = ToBytes(ui_->LabeledEdit15->text());
    if (!platform::DirectoryExists(TrimText(folder))) {
        ShowError(QStringLiteral("Directory not exist!"));
        return;
    }

    ui_->Memo2->clear();
    ScanLog.ClearLines();

    // Everything the worker needs is copied now; later changes on the window do not reach it.
    ScanStopRequested.store(false);
    ScanEnded.store(false);
    ScanParams.Folder = folder;
    ScanParams.Mask = ToBytes(ui_->LabeledEdit16->text());
    ScanParams.Subfolders = ui_->CheckBox5->isChecked();
    ScanParams.Sort = ui_->CheckBox2->isChecked();
    ScanParams.IgnoreBlank = ui_->CheckBox3->isChecked();
    ScanParams.RemoveBlank = ui_->CheckBox4->isChecked();
    ScanProgress = std::make_unique<TScanProgress>();
    ScanProgress->FileStarting = ScanFileStarting;

    QEventLoop wait;
    QEventLoop* const waitLoop = &wait;
    std::function<void()> body = [this, waitLoop] {
        ScanThreadProc();
        ScanEnded.store(true);
        QMetaObject::invokeMethod(waitLoop, &QEventLoop::quit, Qt::QueuedConnection);
    };
    try {
        ScanThread =
            StartScanThread ? StartScanThread(std::move(body)) : std::thread(std::move(body));
    } catch (const std::system_error&) {
        ScanProgress.reset();
        ShowScanReport();  // no worker: the report stays empty, the buttons as they were
        return;
    }

    ui_->Button14->setEnabled(true);
    ui_->Button8->setText(QStringLiteral("Wait..."));
    ui_->Button8->setEnabled(false);
    if (ScanProgressTimer == nullptr) {
        ScanProgressTimer = new QTimer(this);
        ScanProgressTimer->setInterval(kScanProgressIntervalMs);
        connect(ScanProgressTimer, &QTimer::timeout, this, [this] { ShowScanProgress(); });
    }
    ShowScanProgress();
    ScanProgressTimer->start();

    // The wait keeps every event of the program flowing. It ends when the worker has ended, when
    // FormClose cuts it short, or when the program quits its event loops.
    const QPointer<TForm1> alive(this);
    ScanWaitLoop = waitLoop;
    if (!ScanEnded.load()) {
        wait.exec();
    }
    if (alive.isNull()) {
        return;  // the window was destroyed during the wait; StopScanWorker joined the worker
    }
    ScanWaitLoop = nullptr;
    if (!ScanEnded.load() || AppClosing) {
        // The window is closing or the program is ending: the scan stops after the file at hand,
        // and this waits for it with events blocked, so no file is left half written.
        ScanStopRequested.store(true);
    }
    ScanThread.join();

    ScanProgressTimer->stop();
    ScanProgress.reset();
    ui_->Button14->setEnabled(false);
    ui_->Button8->setText(QStringLiteral("Scan"));
    ui_->Button8->setEnabled(true);
    ShowScanReport();

    if (CloseAfterScan) {
        CloseAfterScan = false;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void TForm1::Button14Click() {
    ScanStopRequested.store(true);
}

void TForm1::FormClose(QCloseEvent* event) {
    AppClosing = true;
    if (!ScanRunning()) {
        return;
    }
    ScanStopRequested.store(true);
    if (ScanWaitLoop != nullptr) {
        ScanWaitLoop->quit();
    }
    CloseAfterScan = true;
    event->ignore();
}

void TForm1::ScanThreadProc() {
    try {
        ScanFolder(ScanParams, ScanLog, ScanStopRequested, ScanProgress.get());
    } catch (...) {
        // The scan does not throw; should anything escape all the same, the scan still ends so
        // that the window stops waiting.
    }
}

void TForm1::ShowScanProgress() {
    if (ScanProgress == nullptr) {
        return;
    }
    ui_->Memo2->setPlainText(QStringLiteral("Scanning... %1 files checked, %2 fixed")
                                 .arg(ScanProgress->FilesChecked.load())
                                 .arg(ScanProgress->FilesFixed.load()));
}

void TForm1::ShowScanReport() {
    // Each report line followed by a line break; no line at all leaves the area empty.
    QString text = QString::fromLocal8Bit(ScanLog.GetLinesText());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    ui_->Memo2->setPlainText(text);
}

void TForm1::StopScanWorker() {
    if (ScanThread.joinable()) {
        ScanStopRequested.store(true);
        ScanThread.join();
    }
    if (ScanWaitLoop != nullptr) {
        ScanWaitLoop->quit();
    }
}

}  // namespace qm
