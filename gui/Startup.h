// Start-up of the window program, in this order: the licence agreement prompt (ConfirmEula),
// the application title, the main window (its creation runs TForm1::FormCreate), the About
// window, hidden. Then the main window is shown and the event loop runs until it closes.
// Before all of that, the command lines "--help" and "--version" print their text and end the
// program without any window or display.
//
// Thread safety: main thread only; needs the application object.
#pragma once

#include <QStringList>
#include <memory>
#include <string>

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

// What the command line asks of the program before any window.
enum class TInfoCommand { None, Help, Version };

// Help iff the only argument is "--help", Version iff it is "--version"; None for every other
// command line (which then means what it means to the main window). argv[0] is the program.
TInfoCommand InfoCommand(int argc, const char* const* argv);

// The texts printed for Help and Version, each line ended by "\n".
std::string HelpText();
std::string VersionText();

// Runs every step of start-up before the event loop, with `arguments` as the command line.
// REQUIRES: the application object exists.
TStartedProgram StartProgram(const QStringList& arguments);

// The whole program: the help or version text when asked for (exit code 0, or 1 when standard
// output cannot be written), else application object, start-up, event loop. Returns the exit
// code.
int RunProgram(int argc, char** argv);

}  // namespace qm
