// Where the program's windows open: centred on the desktop, the window's frame (title bar and
// borders) included, on the screen's area that panels leave free.
//
// Thread safety: main (GUI) thread only, like the widgets.
#pragma once

class QWidget;

namespace qm {

// Centres the top-level `window` on the primary screen each time it is shown. The frame that
// the window manager adds is known only once the window is on the screen: when it turns out to
// differ from the frame assumed at first, the window is centred again as soon as the frame is
// known, provided that happens within a second of showing it (so a window the user has since
// moved is left where it is). The handling object is a child of `window`.
void CentreOnDesktop(QWidget* window);

}  // namespace qm
