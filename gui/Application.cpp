#include "gui/Application.h"

#include <QIcon>

#include "gui/MessageBox.h"

// The compiled-in resources (the program's icon) live in this static library; referencing their
// initialiser here keeps them linked into every program that uses the application object.
static void InitGuiResources() {
    Q_INIT_RESOURCE(gui);
}

namespace qm {

QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back() > QChar(u'.')) {
        return message + u'.';
    }
    return message;
}

void ShowApplicationError(const QString& message) {
    MessageBox::critical(QString::fromLatin1(kApplicationTitle), ErrorBoxText(message));
}

void ShowException(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        ShowApplicationError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowApplicationError(QStringLiteral("Unknown error"));
    }
}

void RunGuarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        ShowException(std::current_exception());
    }
}

QString SentenceText(const QString& text) {
    if (text.endsWith(u'.') || text.endsWith(u'!') || text.endsWith(u'?')) {
        return text;
    }
    return text + u'.';
}

void ShowError(const QString& text) {
    MessageBox::warning(QStringLiteral("Error"), SentenceText(text));
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    InitGuiResources();
    setWindowIcon(QIcon(QStringLiteral(":/Quillmere.png")));
    // Desktops match the windows to the installed entry (Quillmere.desktop) by this name.
    setDesktopFileName(QStringLiteral("Quillmere"));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowException(std::current_exception());
        return true;
    }
}

}  // namespace qm
