/*
 * Gives a label the look of a link and reports left clicks on it, with the constructor and the
 * palette and parent change events leading to the same colour step.
 */
#include "gui/LinkLabel.h"

#include <QEvent>
#include <QMouseEvent>

#include <algorithm>

#include "gui/TextColours.h"

namespace qm {

TLinkLabel::TLinkLabel(QWidget* parent) : QLabel(parent) {
    QFont f = font();
    f.setBold(true);
    f.setUnderline(true);
    setFont(f);
    ApplyLinkColour();
    // Text is drawn in the foreground role, which otherwise follows the parent's background
    // role (a window in the button face colour would give ButtonText, black).
    setForegroundRole(QPalette::WindowText);
    setCursor(Qt::PointingHandCursor);
    setTextFormat(Qt::PlainText);
}

void TLinkLabel::SetLinkText(const QString& text) {
    const QRect designed = geometry();
    setText(text);
    const int width = std::max(designed.width(), sizeHint().width());
    // QRect::right() is left + width - 1, hence the + 1: a label at 100, 50 wide, given text that
    // needs 80, moves to 70 and still ends at 150.
    const int left = std::max(0, designed.right() + 1 - width);
    setGeometry(left, designed.top(), width, std::max(designed.height(), sizeHint().height()));
}

void TLinkLabel::ApplyLinkColour() {
    const QColor colour = LinkColour(Under(this)->palette(), BackgroundOf(this));
    // setPalette raises another PaletteChange, which comes back here through changeEvent; the
    // comparison ends that loop.
    if (palette().color(QPalette::WindowText) != colour) {
        QPalette p = palette();
        p.setColor(QPalette::WindowText, colour);
        setPalette(p);
    }
}

void TLinkLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
        ApplyLinkColour();
    }
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

}  // namespace qm
