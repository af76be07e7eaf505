// Start-up of the window program, in this order: the licence agreement prompt (ConfirmEula),
// the application title, the main window (its creation runs TForm1::FormCreate), the About
// window, hidden. Then the main window is shown and the event loop runs until it closes.
//
// Thread safety: main thread only; needs the application object.
#pragma once

#include <QStringList>
#include <memory>

#include "gui/Unit1.h"
#include "gui/uFrmABout.h"

namespace qm {

// The windows of a started program. MainWindow is null when start-up ended the program early;
// ExitCode then says how (0 after Decline, 1 after an error while reading the agreement flag).
struct TStartedProgram {
    std::unique_ptr<TForm1> MainWindow;
    std::unique_ptr<TFrmAbout> About;  // also FrmAbout while it lives
    int ExitCode = 0;

    TStartedProgram();
    TStartedProgram(TStartedProgram&&) noexcept;
    TStartedProgram& operator=(TStartedProgram&&) noexcept;
    ~TStartedProgram();  // clears FrmAbout if it is this program's About window
};

// Runs every step of start-up before the event loop, with `arguments` as the command line.
// REQUIRES: the application object exists.
TStartedProgram StartProgram(const QStringList& arguments);

// The whole program: application object, start-up, event loop. Returns the exit code.
int RunProgram(int argc, char** argv);

}  // namespace qm
