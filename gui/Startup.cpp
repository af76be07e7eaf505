/*
 * Takes the program from its command line to its exit code. A lone information option is answered
 * with text and no window; otherwise the application object is made, the licence agreement is
 * confirmed, and the main and about windows are built before the event loop runs. StartProgram
 * reports a stop by leaving MainWindow empty, and RunProgram reads ExitCode only then. The about
 * window is also reachable through the global FrmAbout, which the owning TStartedProgram sets back
 * to null.
 */
#include "gui/Startup.h"

#include <cstring>

#include "BuildSettings.h"
#include "gui/Application.h"
#include "gui/MessageBox.h"
#include "gui/uFrmEULA.h"
#include "gui/uSaveReg.h"
#include "platform/Files.h"

namespace qm {

TStartedProgram::TStartedProgram() = default;
// The declared destructor keeps the compiler from supplying moves, so they are asked for by name.
// A move passes on the pointers and not the windows, so the address in FrmAbout stays good.
TStartedProgram::TStartedProgram(TStartedProgram&&) noexcept = default;
TStartedProgram& TStartedProgram::operator=(TStartedProgram&&) noexcept = default;

TStartedProgram::~TStartedProgram() {
    // A moved-from object has no About and leaves FrmAbout alone. The owner clears it while the
    // window still exists, as members are destroyed after this body.
    if (About && FrmAbout == About.get()) {
        FrmAbout = nullptr;
    }
}

TStartedProgram StartProgram(const QStringList& arguments) {
    TStartedProgram program;
    try {
        if (!ConfirmEula()) {
            // Declining is a normal end, hence 0; the empty MainWindow tells RunProgram to stop.
            program.ExitCode = 0;
            return program;
        }
    } catch (const std::exception& e) {
        MessageBox::critical(QStringLiteral("Application Error"),
                             ErrorBoxText(QString::fromLocal8Bit(e.what())));
        program.ExitCode = 1;
        return program;
    }
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    program.MainWindow = std::make_unique<TForm1>(arguments);
    program.About = std::make_unique<TFrmAbout>();
    FrmAbout = program.About.get();
    return program;
}

TInfoCommand InfoCommand(int argc, const char* const* argv) {
    // Exactly one argument counts: --help with a file name beside it is no information command,
    // and the window starts.
    if (argc != 2) {
        return TInfoCommand::None;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        return TInfoCommand::Help;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        return TInfoCommand::Version;
    }
    return TInfoCommand::None;
}

std::string HelpText() {
    return "Usage: quillmere_gui [FILE]\n"
           "Remove duplicate lines from a text file, from every matching file of a folder, or\n"
           "from pasted text, in a window. Of every group of equal lines (letters a-z and A-Z\n"
           "taken as equal regardless of case) the first stays.\n"
           "\n"
           "With exactly one argument that names an existing file, the window opens on its File\n"
           "tab with that file already checked; any other command line is ignored.\n"
           "\n"
           "      --help     show this help and exit\n"
           "      --version  show the program's name and version and exit\n"
           "\n"
           "The licence agreement is shown at the first start; the program goes on only after\n"
           "Accept. Settings are kept in $XDG_CONFIG_HOME/Brantwick/Quillmere.conf (by default\n"
           "~/.config/Brantwick/Quillmere.conf).\n"
           "\n"
           "Exit status:\n"
           "  0  the window was closed, or the agreement declined\n"
           "  1  the settings could not be read at start\n"
           "\n"
           "quillmere_ruzerid does the same for one file on the command line.\n";
}

std::string VersionText() {
    return "quillmere_gui (Quillmere) " QM_VERSION "\n" QM_MAKER_LINE "\n";
}

namespace {
// Prints the text of `command` on standard output. Returns the exit code.
int PrintInfo(TInfoCommand command) {
    const std::string text = command == TInfoCommand::Help ? HelpText() : VersionText();
    const platform::TStatus status =
        platform::WriteFully(platform::kStandardOutput, text.data(), text.size());
    if (status.Ok()) {
        return 0;
    }
    const std::string error = "Cannot write to standard output. " + status.Message() + "\n";
    (void)platform::WriteFully(platform::kStandardError, error.data(), error.size());
    return 1;
}
}  // namespace

int RunProgram(int argc, char** argv) {
    // Answered before TApplication exists, so these options need no display.
    if (const TInfoCommand command = InfoCommand(argc, argv); command != TInfoCommand::None) {
        return PrintInfo(command);
    }
    TApplication app(argc, argv);
    // Declared after app, so the windows are destroyed before the application object, as Qt
    // requires.
    TStartedProgram program = StartProgram(QCoreApplication::arguments());
    if (!program.MainWindow) {
        return program.ExitCode;
    }
    program.MainWindow->show();
    app.exec();
    return 0;
}

}  // namespace qm
