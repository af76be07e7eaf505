// File tab of the main window: Check, Fix, Sort and "..." on one text file, and the drop hook
// that puts a file dropped on the window into the path box. The engine's work runs through
// TWorkProgress: off the main thread, with a progress dialog when it takes long.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <new>
#include <string>

#include "engine/Duplicates.h"
#include "gui/Application.h"
#include "gui/CheckRun.h"
#include "gui/FileDialog.h"
#include "gui/Unit1.h"
#include "gui/WorkProgress.h"
#include "platform/Files.h"
#include "ui_Unit1.h"

namespace qm {

namespace {

// The bytes of the file name that `path` shows.
std::string PathBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Whether `path` names an existing regular file, or a name that the file calls cannot take for
// its length (on Windows a path beyond 259 characters, which may well name a file): such a name is
// not said to be missing; its load fails with the system's reason.
bool FileOrTooLong(const std::string& path) {
    return platform::FileExists(path) || !platform::CheckPathLength(path).Ok();
}

// Loads `lines` from the file at `path`. Returns "" on success; on failure the reason, with
// `lines` left empty.
QString LoadLines(TLineList& lines, const std::string& path) {
    try {
        lines.LoadLinesFromFile(path);
        return QString();
    } catch (const ELineListError& e) {
        lines.ClearLines();
        return QString::fromLocal8Bit(e.what());
    } catch (const std::bad_alloc&) {
        lines.ClearLines();
        return QStringLiteral("Out of memory");
    }
}

// Saves `lines` to the file at `path`. Returns "" on success; on failure the reason, with the
// file left as it was.
QString SaveLines(const TLineList& lines, const QString& path) {
    try {
        lines.SaveLinesToFile(PathBytes(path));
        return QString();
    } catch (const ELineListError& e) {
        return QString::fromLocal8Bit(e.what());
    }
}

// The local paths a drag carries, in the drag's order; other URLs are left out.
QStringList LocalFiles(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr || !data->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            paths.append(url.toLocalFile());
        }
    }
    return paths;
}

// Accepts a drag or drop of files as a copy, whatever the source proposed: the window only
// reads the name, so the source must never delete its file as after a move. A source that
// does not allow copying is refused. Returns whether the event was accepted.
bool AcceptAsCopy(QDropEvent* event) {
    if (!event->possibleActions().testFlag(Qt::CopyAction)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

}  // namespace

void TForm1::Button1Click() {
    Ui::TForm1* u = ui();
    const QString name = FileDialog::getOpenFileName(this, openDialog1FileName_);
    if (!name.isEmpty()) {
        openDialog1FileName_ = name;
        u->Edit1->setText(name);
    }
    u->Button7->setEnabled(true);
}

void TForm1::Button2Click() {
    Ui::TForm1* u = ui();
    // The existence test trims; the load takes the text as it stands.
    const std::string path = PathBytes(u->Edit1->text());
    if (!FileOrTooLong(TrimText(path))) {
        ShowError(QStringLiteral("File not exist!"));
        return;
    }
    QString error;
    {
        TBusyCursor busy;
        TEnableOnExit enableCheck(u->Button2);
        u->Button2->setEnabled(false);
        u->Button3->setEnabled(false);
        SetStatus(u->Label2, QStringLiteral("-"), false);
        FileLines.ClearLines();
        FileLines.SetLinesSorted(false);
        FileLinesOrig.ClearLines();
        FileLinesOrig.SetLinesSorted(false);

        // The file is read once; the removed count is taken against the count right after the
        // load. A failed load leaves the status at "-" and Fix disabled.
        const TFixOptions options = TakeFixOptions();
        std::size_t removed = 0;
        TWorkProgress::Run(this, [&](TWorkProgress& progress) {
            {
                const TListProgress reporting(FileLines, &progress);
                error = LoadLines(FileLines, path);
            }
            if (error.isEmpty()) {
                progress.BeginPhase(TProgressPhase::Removing);
                removed = RemoveDuplicates(FileLines, options);
            }
        });
        if (error.isEmpty()) {
            ShowCheckOutcome(u->Label2, u->Button3, removed, options.Sort);
        }
    }
    if (!error.isEmpty()) {
        ShowError(error);
    }
}

void TForm1::Button3Click() {
    Ui::TForm1* u = ui();
    const QString name = FileDialog::getSaveFileName(this, saveDialog1FileName_);
    QString error;
    if (!name.isEmpty()) {
        saveDialog1FileName_ = name;
        TBusyCursor busy;
        TWorkProgress::Run(this, [&](TWorkProgress& progress) {
            const TListProgress reporting(FileLines, &progress);
            error = SaveLines(FileLines, name);
        });
    }
    SetStatus(u->Label2, QStringLiteral("-"), false);
    u->Button3->setEnabled(false);
    if (!error.isEmpty()) {
        ShowError(error);
    }
}

void TForm1::Button7Click() {
    const std::string path = PathBytes(ui()->Edit1->text());
    if (IsBlankLine(path)) {  // names no file at all, as Check would say
        ShowError(QStringLiteral("File not exist!"));
        return;
    }
    TLineList lines;
    QString error;
    {
        TBusyCursor busy;
        // Otherwise no trim and no existence test: the path box's text is loaded as it stands.
        TWorkProgress::Run(this, [&](TWorkProgress& progress) {
            {
                const TListProgress reporting(lines, &progress);
                error = LoadLines(lines, path);
            }
            if (error.isEmpty()) {
                progress.BeginPhase(TProgressPhase::Sorting);
                lines.SortLines();
            }
        });
    }
    if (error.isEmpty()) {  // a failed load shows no save dialog
        const QString name = FileDialog::getSaveFileName(this, saveDialog1FileName_);
        if (name.isEmpty()) {
            return;
        }
        saveDialog1FileName_ = name;
        TBusyCursor busy;
        TWorkProgress::Run(this, [&](TWorkProgress& progress) {
            const TListProgress reporting(lines, &progress);
            error = SaveLines(lines, name);
        });
    }
    if (!error.isEmpty()) {
        ShowError(error);
    }
}

void TForm1::Edit1Change() {
    Ui::TForm1* u = ui();
    SetStatus(u->Label2, QStringLiteral("-"), false);
    u->Button3->setEnabled(false);
}

TForm1::TDropHook::TDropHook(TForm1* form) : form_(form) {
    QCoreApplication::instance()->installEventFilter(this);
}

bool TForm1::TDropHook::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
        return false;
    }
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != form_) {
        return false;
    }
    auto* drop = static_cast<QDropEvent*>(event);
    if (LocalFiles(drop->mimeData()).isEmpty()) {
        return false;
    }
    if (type == QEvent::Drop) {
        form_->AppMessageDrop(drop);
    } else {
        AcceptAsCopy(drop);
    }
    return true;
}

void TForm1::AppMessageDragEnter(QDragEnterEvent* event) {
    if (LocalFiles(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    AcceptAsCopy(event);
}

void TForm1::AppMessageDrop(QDropEvent* event) {
    const QStringList paths = LocalFiles(event->mimeData());
    if (paths.isEmpty() || !AcceptAsCopy(event)) {
        event->ignore();
        return;
    }
    // The last existing regular file of the drop wins; folders and missing names are passed
    // over, a name too long for the file calls is not (Check then says so). No Check runs.
    Ui::TForm1* u = ui();
    for (const QString& path : paths) {
        if (FileOrTooLong(PathBytes(path))) {
            u->Edit1->setText(path);
            u->PageControl1->setCurrentWidget(u->TabSheet1);
        }
    }
}

}  // namespace qm
