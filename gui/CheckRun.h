// Pieces shared by the File tab and the String tab of the main window: the busy cursor while a
// Check, Fix or Sort works, and the status label's texts and colours.
//
// Thread safety: main (GUI) thread only, like the widgets they touch.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <cstddef>

#include "gui/TextColours.h"

namespace qm {

// Shows the busy cursor for as long as it lives.
class TBusyCursor {
  public:
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Enables a button when it goes out of scope, however the scope is left, so a Check that fails
// part way never leaves its button disabled. The button must outlive the guard.
class TEnableOnExit {
  public:
    explicit TEnableOnExit(QAbstractButton* button) : button_(button) {}
    ~TEnableOnExit() { button_->setEnabled(true); }
    TEnableOnExit(const TEnableOnExit&) = delete;
    TEnableOnExit& operator=(const TEnableOnExit&) = delete;

  private:
    QAbstractButton* button_;
};

// Sets a tab's status label to `text` in pure black, or in pure red when `red` (on a dark
// background: the palette's text colour or a brighter red; see TextColours.h).
inline void SetStatus(QLabel* label, const QString& text, bool red) {
    SetStatusColour(label, red);
    label->setText(text);
}

// The end of a Check that removed `removed` lines: the status text and colour, and whether Fix
// can be pressed (after any removal, or when sorting was on and the order may have changed).
inline void ShowCheckOutcome(QLabel* status, QAbstractButton* fix, std::size_t removed, bool sort) {
    if (removed == 0) {
        fix->setEnabled(sort);
        SetStatus(status, QStringLiteral("No duplicate lines found."), false);
    } else {
        fix->setEnabled(true);
        SetStatus(status, QStringLiteral("Found %1 duplicate lines.").arg(removed), true);
    }
}

}  // namespace qm
