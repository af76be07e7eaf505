// A label that acts as a link: navy, bold, underlined, with a hand cursor; a left click emits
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

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace qm
