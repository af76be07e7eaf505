// The title bars of the program's fixed windows, the licence agreement (no buttons at all) and
// the About window (only the close box). The Qt window flags of such a window allow fewer
// actions, but on X11 Qt then asks the window manager for the default buttons all the same; so
// on X11 the window asks for exactly its buttons itself, through the Motif window manager hints
// (title and border, and the close box where it has one; no minimise or maximise box, no
// resizing). A window manager that keeps a minimise box regardless may still minimise the
// window: it then comes back at once, so the window (the only one of the program, or the modal
// one) is never lost from the screen.
//
// Thread safety: main (GUI) thread only.
#pragma once

class QWidget;

namespace qm {

enum class TTitleBarButtons { None, CloseOnly };

// Gives the top-level `window` the title bar with `buttons`, each time it is shown, and brings it
// back when it is minimised. The handling object is a child of `window`.
void KeepTitleBarButtons(QWidget* window, TTitleBarButtons buttons);

}  // namespace qm
