#include "gui/Startup.h"

#include "gui/Application.h"
#include "gui/MessageBox.h"
#include "gui/uFrmEULA.h"
#include "gui/uSaveReg.h"

namespace qm {

TStartedProgram::TStartedProgram() = default;
TStartedProgram::TStartedProgram(TStartedProgram&&) noexcept = default;
TStartedProgram& TStartedProgram::operator=(TStartedProgram&&) noexcept = default;

TStartedProgram::~TStartedProgram() {
    if (About && FrmAbout == About.get()) {
        FrmAbout = nullptr;
    }
}

TStartedProgram StartProgram(const QStringList& arguments) {
    TStartedProgram program;
    try {
        if (!ConfirmEula()) {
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

int RunProgram(int argc, char** argv) {
    TApplication app(argc, argv);
    TStartedProgram program = StartProgram(QCoreApplication::arguments());
    if (!program.MainWindow) {
        return program.ExitCode;
    }
    program.MainWindow->show();
    app.exec();
    return 0;
}

}  // namespace qm
