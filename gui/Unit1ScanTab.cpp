// File Scan tab of the main window: "...", Scan, Stop, the live progress line, and the window's
// close while a scan runs.
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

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

// The scan's wait: a nested event loop of its own per scan, so a quit that no wait consumed
// (the worker ended before the wait began) dies with it. Quit is posted, so it may come from
// the worker thread.
class TEventLoopWait final : public TScanWaitLoop {
  public:
    void Run() override { loop_.exec(); }
    void Quit() override {
        QMetaObject::invokeMethod(&loop_, &QEventLoop::quit, Qt::QueuedConnection);
    }

  private:
    QEventLoop loop_;
};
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
    const TScanParams params = TakeScanParams();
    if (!platform::DirectoryExists(TrimText(params.Folder))) {
        ShowError(QStringLiteral("Directory not exist!"));
        return;
    }
    ui_->Memo2->clear();

    TEventLoopWait wait;
    if (!ScanRunner.Start(params, wait)) {
        ShowScanReport();  // no worker: the report stays empty, the buttons as they were
        return;
    }
    ShowScanRunning(true);
    // The wait keeps every event of the program flowing. It ends when the worker has ended, when
    // FormClose cuts it short, or when the program quits its event loops; the worker is then
    // told to stop after the file at hand and joined with events blocked.
    if (!ScanRunner.Wait()) {
        return;  // the window was destroyed during the wait; its destruction joined the worker
    }
    ShowScanRunning(false);
    ShowScanReport();

    if (closeAfterScan_) {
        closeAfterScan_ = false;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void TForm1::Button14Click() {
    ScanRunner.Stop();
}

void TForm1::FormClose(QCloseEvent* event) {
    AppClosing = true;
    if (!ScanRunning()) {
        return;
    }
    ScanRunner.Interrupt();
    closeAfterScan_ = true;
    event->ignore();
}

TScanParams TForm1::TakeScanParams() const {
    TScanParams params;
    params.Folder = ToBytes(ui_->LabeledEdit15->text());
    params.Mask = ToBytes(ui_->LabeledEdit16->text());
    params.Subfolders = ui_->CheckBox5->isChecked();
    params.Fix = TakeFixOptions();
    return params;
}

TFixOptions TForm1::TakeFixOptions() const {
    TFixOptions options;
    options.Sort = ui_->CheckBox2->isChecked();
    options.IgnoreBlank = ui_->CheckBox3->isChecked();
    options.RemoveBlank = ui_->CheckBox4->isChecked();
    return options;
}

void TForm1::ShowScanRunning(bool running) {
    ui_->Button14->setEnabled(running);
    ui_->Button8->setText(running ? QStringLiteral("Wait...") : QStringLiteral("Scan"));
    ui_->Button8->setEnabled(!running);
    if (scanProgressTimer_ == nullptr) {
        scanProgressTimer_ = new QTimer(this);
        scanProgressTimer_->setInterval(kScanProgressIntervalMs);
        connect(scanProgressTimer_, &QTimer::timeout, this, [this] { ShowScanProgress(); });
    }
    if (running) {
        ShowScanProgress();
        scanProgressTimer_->start();
    } else {
        scanProgressTimer_->stop();
    }
}

void TForm1::ShowScanProgress() {
    if (!ScanRunning()) {
        return;
    }
    const TScanProgress& progress = ScanRunner.Progress();
    ui_->Memo2->setPlainText(QStringLiteral("Scanning... %1 files checked, %2 fixed")
                                 .arg(progress.FilesChecked.load())
                                 .arg(progress.FilesFixed.load()));
}

void TForm1::ShowScanReport() {
    // Each report line followed by a line break; no line at all leaves the area empty.
    QString text = QString::fromLocal8Bit(ScanRunner.ScanLog.GetLinesText());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    ui_->Memo2->setPlainText(text);
}

}  // namespace qm
