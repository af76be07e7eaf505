#include "gui/FileDialog.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTreeView>
#include <algorithm>
#include <optional>

namespace qm {

namespace {
bool gTestMode = false;
std::optional<QString> gNextFileName;
std::optional<QString> gNextDirectory;
QString gLastInitialName;
QString gLastTitle;
int gCallCount = 0;

// In test mode: the pre-set answer, used once, or cancel.
QString TakeAnswer(std::optional<QString>& answer) {
    QString result = answer.value_or(QString());
    answer.reset();
    return result;
}
// Shows the real dialog in `mode`, starting at `initialName` (none when empty); any name is
// accepted, and saving replaces an existing file without asking. Returns the confirmed name,
// or an empty string when cancelled.
QString RunFileDialog(QWidget* parent, const QString& initialName, QFileDialog::AcceptMode mode) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (mode == QFileDialog::AcceptSave) {
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    }
    if (!initialName.isEmpty()) {
        dialog.selectFile(initialName);
    }
    FileDialog::SizeToShowColumns(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return QString();
    }
    return dialog.selectedFiles().first();
}
// The list's columns: Name, Size, Type, Date Modified.
constexpr int kSizeColumn = 1;
constexpr int kDateColumn = 3;

// The width a column of `view` needs for `text`: the text and the item's margins on both sides.
int ColumnWidthFor(const QTreeView* view, const QString& text) {
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const QFontMetrics metrics(view->font());
    return metrics.horizontalAdvance(text) + 2 * margin + metrics.averageCharWidth();
}

// Widens the Size and Date Modified columns to their longest texts in the user's locale.
void WidenColumns(QTreeView* view) {
    const QLocale locale = QLocale::system();
    const QString size = locale.formattedDataSize(Q_INT64_C(1022) * 1024 * 1024 + 1023 * 1024);
    const QString date =
        locale.toString(QDateTime(QDate(2000, 12, 28), QTime(23, 59, 59)), QLocale::ShortFormat);
    QHeaderView* header = view->header();
    for (const auto& [column, text] :
         {std::pair{kSizeColumn, size}, std::pair{kDateColumn, date}}) {
        header->resizeSection(column,
                              std::max(header->sectionSize(column), ColumnWidthFor(view, text)));
    }
}

// Widens the dialog, when it is first shown, by what its list lacks to show every column within
// its width, with room for a scroll bar; the list's width is known only once the dialog is laid
// out for showing. The dialog stays within the screen.
class TWidenOnShow : public QObject {
  public:
    TWidenOnShow(QFileDialog* dialog, QTreeView* view) : QObject(dialog), view_(view) {
        dialog->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || watched != parent()) {
            return false;
        }
        auto* dialog = static_cast<QWidget*>(watched);
        dialog->removeEventFilter(this);
        const int needed = view_->header()->length() +
                           view_->verticalScrollBar()->sizeHint().width() + 2 * view_->frameWidth();
        int width = dialog->width() + std::max(0, needed - view_->width());
        if (const QScreen* screen = dialog->screen()) {
            width = std::min(width, screen->availableGeometry().width() * 9 / 10);
        }
        if (width > dialog->width()) {
            // Placed after this, on its parent as usual, at the new size.
            dialog->resize(width, dialog->height());
        }
        return false;
    }

  private:
    QTreeView* view_;
};

}  // namespace

void FileDialog::SizeToShowColumns(QFileDialog& dialog) {
    dialog.setViewMode(QFileDialog::Detail);
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view == nullptr) {
        return;  // the desktop's own dialog
    }
    WidenColumns(view);
    new TWidenOnShow(&dialog, view);
}

void FileDialog::SetUpFolderPicker(QFileDialog& dialog, const QString& title) {
    dialog.setWindowTitle(title);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    SizeToShowColumns(dialog);
}

QString FileDialog::getOpenFileName(QWidget* parent, const QString& initialName) {
    ++gCallCount;
    gLastInitialName = initialName;
    if (gTestMode) {
        return TakeAnswer(gNextFileName);
    }
    return RunFileDialog(parent, initialName, QFileDialog::AcceptOpen);
}

QString FileDialog::getSaveFileName(QWidget* parent, const QString& initialName) {
    ++gCallCount;
    gLastInitialName = initialName;
    if (gTestMode) {
        return TakeAnswer(gNextFileName);
    }
    return RunFileDialog(parent, initialName, QFileDialog::AcceptSave);
}

QString FileDialog::getExistingDirectory(QWidget* parent, const QString& title) {
    ++gCallCount;
    gLastTitle = title;
    if (gTestMode) {
        return TakeAnswer(gNextDirectory);
    }
    QFileDialog dialog(parent);
    SetUpFolderPicker(dialog, title);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return QString();
    }
    return dialog.selectedFiles().first();
}

void FileDialog::setTestMode(bool on) {
    gTestMode = on;
}
void FileDialog::setNextFileName(const QString& name) {
    gNextFileName = name;
}
void FileDialog::setNextDirectory(const QString& path) {
    gNextDirectory = path;
}
QString FileDialog::lastInitialName() {
    return gLastInitialName;
}
QString FileDialog::lastTitle() {
    return gLastTitle;
}
int FileDialog::callCount() {
    return gCallCount;
}

void FileDialog::resetTestState() {
    gNextFileName.reset();
    gNextDirectory.reset();
    gLastInitialName.clear();
    gLastTitle.clear();
    gCallCount = 0;
}

}  // namespace qm
