#include "gui/MessageBox.h"

#include <QMessageBox>

namespace qm {

namespace {
bool gTestMode = false;
QList<MessageBox::Shown> gShown;
}  // namespace

void MessageBox::warning(const QString& caption, const QString& text) {
    show(Icon::Warning, caption, text);
}

void MessageBox::critical(const QString& caption, const QString& text) {
    show(Icon::Critical, caption, text);
}

void MessageBox::show(Icon icon, const QString& caption, const QString& text) {
    if (gTestMode) {
        gShown.append({icon, caption, text});
        return;
    }
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::Critical, caption,
                    text, QMessageBox::Ok);
    box.exec();
}

void MessageBox::setTestMode(bool on) {
    gTestMode = on;
}
bool MessageBox::testMode() {
    return gTestMode;
}
QList<MessageBox::Shown> MessageBox::shown() {
    return gShown;
}
void MessageBox::clearShown() {
    gShown.clear();
}

}  // namespace qm
