// A label that acts as a link: navy (on a dark background the palette's link colour, made
// readable; see TextColours.h), bold, underlined, with a hand cursor; a left click emits
// clicked(). The text is plain (no HTML anchor), so the label itself is the link.
//
// Thread safety: main (GUI) thread only.
#pragma once

#include <QLabel>

namespace qm {

class TLinkLabel : public QLabel {
    Q_OBJECT
  public:
    explicit TLinkLabel(QWidget* parent = nullptr);

    // Shows `text` in full. The label keeps its designed right edge and height; when the text
    // is wider than the designed width the label grows to the left (not past its parent's left
    // edge), so a long address is never cut off by the window's border.
    void SetLinkText(const QString& text);

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Takes the link colour again when the palette or the parent changes.
    void changeEvent(QEvent* event) override;

  private:
    void ApplyLinkColour();
};

}  // namespace qm
