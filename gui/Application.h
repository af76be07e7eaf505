// The application object of the window program and its error box.
//
// TApplication reports every exception that escapes an event handler of any window in the
// application's error box (the error's text with a full stop added where needed, the caption
// "Quillmere", the error icon, one OK button) and the event loop goes on. Handlers connected to
// signals are best run through RunGuarded, which reports the same way right where the handler
// ends, so no exception unwinds through Qt's own code.
//
// Thread safety: main (GUI) thread only.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>

namespace qm {

// The application title: the program's name on the desktop and the caption of its error box.
inline constexpr const char* kApplicationTitle = "Quillmere";

// The text of an error as the error box shows it: `message` with a full stop appended iff its
// last character sorts after "." (so "Failed to set data for 'X'" stays as it is).
QString ErrorBoxText(const QString& message);

// Shows the application's error box for `message` (through MessageBox::critical).
void ShowApplicationError(const QString& message);

// Shows the application's error box for the exception `error` (its what() for a
// std::exception, a generic text otherwise).
void ShowException(std::exception_ptr error);

// Runs `handler`; an exception that escapes it is shown in the application's error box.
void RunGuarded(const std::function<void()>& handler);

// `text` as a sentence: with a full stop appended unless it already ends in ".", "!" or "?".
QString SentenceText(const QString& text);

// The warning box for wrong input of the user and for a load or save that failed: `text` as a
// sentence (SentenceText), the caption "Error", the warning icon, one OK button, owned by the
// application. Returns when the user has closed it.
void ShowError(const QString& text);

class TApplication : public QApplication {
    Q_OBJECT
  public:
    // The application object with the program's icon on every window.
    TApplication(int& argc, char** argv);

    // Delivers the event; an exception that escapes the receiver is shown in the error box and
    // the event counts as handled.
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace qm
