#include "gui/FileDialog.h"

#include <QFileDialog>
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
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return QString();
    }
    return dialog.selectedFiles().first();
}
}  // namespace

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
    return QFileDialog::getExistingDirectory(parent, title);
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
